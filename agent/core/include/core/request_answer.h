#pragma once
// The answer side of one request: what a handler needs of its connection. A request is answered
// once; the connection writes the answer's bytes, and nothing else of it is seen from here.
#include <json/json.h>

#include <cstdint>
#include <string>

class CRequestAnswer {
 public:
  CRequestAnswer() = default;
  virtual ~CRequestAnswer() = default;
  CRequestAnswer(const CRequestAnswer&) = delete;
  CRequestAnswer& operator=(const CRequestAnswer&) = delete;

  void SendResponse(const std::string& text);
  void SendJsonMsg(const std::string& callback, const std::string& text);
  void SendErrorMsg(const std::string& callback, int32_t code);
  void SendParamErrorMsg(const std::string& callback);
  void SendPartAckMsg(const std::string& callback);
  int SendNetonexError(int32_t code);

  // True once an answer has gone out on the connection.
  bool answered() const { return answered_; }

  // A JSONP callback is written into the answer only when it is a plain script name, so a page
  // cannot make the agent answer with script of its choosing.
  static bool IsPlainCallbackName(const std::string& callback);

 protected:
  static Json::Value AnswerRecord(int32_t code, const std::string& message, int32_t status);
  // The text as it goes out with `callback`: wrapped when the name is a plain one.
  static std::string JsonpText(const std::string& callback, const std::string& text);
  // Puts the answer's text on the wire; called once per request.
  virtual void WriteAnswer(const std::string& text) = 0;

 private:
  // Set by the first answer: a request is answered once, whatever fails after that.
  bool answered_ = false;
};
