#pragma once
// The rule for a PIN that comes from a request rather than from the user's own typing into the
// PIN dialog: it is never tried when the token has one try left, since any web page can call the
// agent and would otherwise lock the user's token with a few wrong PINs. The operation answers
// kErrPinLastTry instead, the try kept. The tries are read from the Quenlida control's token
// object (device information 7 for the user PIN, 8 for the administrator PIN), which reads them
// without spending one. Only the adapters' sources include this.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace quenlida_com {
class Igenreq;
}  // namespace quenlida_com

namespace controls {

enum class PinOf {
  kUser = 7,   // the device information type of the user PIN's tries
  kAdmin = 8,  // of the administrator PIN's tries
};

// Who may try a request's PIN now. Requests on different tokens, and on one token while its
// tries allow it, try their PINs at once: each try in flight can spend at most one try, so a
// request is let in only when the tries it read, less every try that was in flight at any moment
// since it began reading, leave two or more. Otherwise it waits for a try to end and reads again,
// or is refused when it read a single try. A request that cannot name its token is let in alone;
// such a try may spend one on any token, so a reading it may have missed is read again.
class PinAdmission {
 public:
  // Held across the try; ends it on destruction.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();
    // False when the tries read were a single one: the PIN must not be tried.
    bool admitted() const { return owner_ != nullptr; }

   private:
    friend class PinAdmission;
    Ticket(PinAdmission* owner, std::string key, bool alone)
        : owner_(owner), key_(std::move(key)), alone_(alone) {}
    void release();
    PinAdmission* owner_ = nullptr;
    std::string key_;
    bool alone_ = false;
  };

  // The one admission of this process, which every adapter's PIN goes through.
  static PinAdmission& Process();

  // Waits until a PIN may be tried on the token `key` names. `readTries` gives the tries it has
  // left, or -1 when that cannot be told (the control then decides); it runs outside the
  // admission's lock, so that requests on other tokens do not wait for it.
  Ticket Admit(const std::string& key, const std::function<int()>& readTries);
  // Waits until no PIN is in flight and lets in no other until the ticket ends: for a try whose
  // token cannot be named, or that may fall on one of several tokens.
  Ticket AdmitAlone();

 private:
  struct Token {
    int inFlight = 0;
    uint64_t started = 0;   // tries let in so far
    uint64_t finished = 0;  // tries ended so far
    int readers = 0;        // requests reading the tries, which keep the counts above
  };
  void End(const std::string& key, bool alone);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Token> tokens_;
  int inFlight_ = 0;  // over every token
  bool alone_ = false;
  int aloneWaiting_ = 0;
  uint64_t aloneStarted_ = 0;  // tries let in alone so far
};

// The tries the PIN has left on token `serial`, or -1 when the control cannot tell (no such
// token, a text that is no count). Made with `token`, or with an object of its own when null.
int PinTriesLeft(const char* fn, quenlida_com::Igenreq* token, const std::string& serial,
                 PinOf pin);

// True when a PIN of a request must not be tried on token `serial` now; logged under `fn`. For a
// caller let in alone by PinAdmission, which reads the tries of each token the try may fall on.
bool IsLastPinTry(const char* fn, quenlida_com::Igenreq* token, const std::string& serial,
                  PinOf pin);

// Lets a PIN of a request be tried on token `serial` through PinAdmission::Process(), reading
// its tries with `token` (or an object of its own when null). Not admitted when only the last try
// is left; that is logged under `fn`. An empty serial is let in alone, the control deciding.
PinAdmission::Ticket AdmitRequestPin(const char* fn, quenlida_com::Igenreq* token,
                                     const std::string& serial, PinOf pin);

}  // namespace controls
