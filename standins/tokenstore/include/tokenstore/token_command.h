#pragma once
// "emulated-pc token ...": argv holds the words after "token".
//   add --serial S --label L [--type rsa|sm2] [--vid XXXX] [--pid XXXX] [--user-pin P]
//       [--admin-pin P] [--container NAME] [--application NAME] [--subject CN] [--plug]
//   plug SERIAL | unplug SERIAL | remove SERIAL | list | ca | demo
namespace tokenstore {

int runTokenCommand(int argc, char** argv);

// "emulated-pc token demo": one RSA and one SM2 token, plugged in (kept when they exist).
int runDemoTokens();

}  // namespace tokenstore
