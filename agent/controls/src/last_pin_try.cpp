#include "last_pin_try.h"

#include <utility>

#include "control_call.h"
#include "quenlida_token_interfaces.h"

namespace controls {

namespace {

// A count written as decimal digits, or -1.
int CountOf(const std::string& text) {
  if (text.empty() || text.size() > 6) return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

void LogLastTry(const char* fn, PinOf pin) {
  CTL_LOG(fn, "the %s PIN of the token has one try left: a PIN of the request is not tried",
          pin == PinOf::kUser ? "user" : "administrator");
}

}  // namespace

PinAdmission::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      key_(std::move(other.key_)),
      alone_(other.alone_) {}

PinAdmission::Ticket& PinAdmission::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    key_ = std::move(other.key_);
    alone_ = other.alone_;
  }
  return *this;
}

PinAdmission::Ticket::~Ticket() { release(); }

void PinAdmission::Ticket::release() {
  if (owner_) std::exchange(owner_, nullptr)->End(key_, alone_);
}

PinAdmission& PinAdmission::Process() {
  static PinAdmission admission;
  return admission;
}

PinAdmission::Ticket PinAdmission::Admit(const std::string& key,
                                         const std::function<int()>& readTries) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The entry stays while a request reads or waits on it, so that its counts only grow.
  auto leave = [&](Token& token) {
    if (--token.readers == 0 && token.inFlight == 0) tokens_.erase(key);
  };
  for (;;) {
    changed_.wait(lock, [&] { return !alone_ && aloneWaiting_ == 0; });
    Token& token = tokens_[key];
    ++token.readers;
    const int inFlightThen = token.inFlight;
    const uint64_t startedThen = token.started, finishedThen = token.finished;
    const uint64_t aloneThen = aloneStarted_;
    int tries = -1;
    lock.unlock();
    try {
      tries = readTries();
    } catch (...) {
      lock.lock();
      leave(token);
      throw;
    }
    lock.lock();
    // A try let in alone since the reading began may have spent one on this token, unseen by the
    // counts below: read again once it has ended. (None can be under way otherwise: the reading
    // began with none.)
    if (aloneStarted_ != aloneThen) {
      leave(token);
      continue;
    }
    // Every try whose spending the reading may have missed: those in flight when it began and
    // those let in since, whether or not they have ended by now.
    const int others = inFlightThen + static_cast<int>(token.started - startedThen);
    if (tries == 1) {
      leave(token);
      return Ticket();
    }
    if (tries - others >= 2 || others == 0) {
      ++token.inFlight;
      ++token.started;
      ++inFlight_;
      leave(token);
      return Ticket(this, key, false);
    }
    // A try that ends may have spent one: read again then.
    changed_.wait(lock, [&] { return alone_ || token.finished != finishedThen; });
    leave(token);
  }
}

PinAdmission::Ticket PinAdmission::AdmitAlone() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++aloneWaiting_;
  changed_.wait(lock, [&] { return !alone_ && inFlight_ == 0; });
  --aloneWaiting_;
  alone_ = true;
  ++aloneStarted_;
  return Ticket(this, std::string(), true);
}

void PinAdmission::End(const std::string& key, bool alone) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (alone) {
      alone_ = false;
    } else {
      Token& token = tokens_[key];
      --token.inFlight;
      ++token.finished;
      --inFlight_;
      if (token.inFlight == 0 && token.readers == 0) tokens_.erase(key);
    }
  }
  changed_.notify_all();
}

int PinTriesLeft(const char* fn, quenlida_com::Igenreq* token, const std::string& serial,
                 PinOf pin) {
  ComPtr<quenlida_com::Igenreq> own;
  if (!token) {
    if (CreateObject(fn, &own) != 0) return -1;
    token = own.get();
  }
  Bstr text;
  Check(token->GetDeviceInfo(Bstr::fromAnsi(serial).get(), static_cast<int32_t>(pin), text.out()));
  return CountOf(text.toAnsi());
}

bool IsLastPinTry(const char* fn, quenlida_com::Igenreq* token, const std::string& serial,
                  PinOf pin) {
  if (PinTriesLeft(fn, token, serial, pin) != 1) return false;
  LogLastTry(fn, pin);
  return true;
}

PinAdmission::Ticket AdmitRequestPin(const char* fn, quenlida_com::Igenreq* token,
                                     const std::string& serial, PinOf pin) {
  PinAdmission& admission = PinAdmission::Process();
  if (serial.empty()) return admission.AdmitAlone();
  // Made once for the request, should it have to read the tries again.
  ComPtr<quenlida_com::Igenreq> own;
  const std::string key = (pin == PinOf::kUser ? "user " : "admin ") + serial;
  PinAdmission::Ticket ticket = admission.Admit(key, [&] {
    if (!token) {
      if (CreateObject(fn, &own) != 0) return -1;
      token = own.get();
    }
    return PinTriesLeft(fn, token, serial, pin);
  });
  if (!ticket.admitted()) LogLastTry(fn, pin);
  return ticket;
}

}  // namespace controls
