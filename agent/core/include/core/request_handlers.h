#pragma once
// The handlers' side of one request: the two dispatchers, the handler of every method and every
// action a page may name, the request's JSON and its control adapters. It answers through
// CRequestAnswer and sees nothing of the connection the request came on.
#include <json/json.h>

#include <memory>
#include <string>
#include <utility>

#include "core/request_actions.h"
#include "core/request_answer.h"
#include "core/request_methods.h"

class CLabelPrintX;
class CNetOneX;
class CQuenlidaNew;

class CRequestHandlers : public CRequestAnswer {
 public:
  // A method handler: the JSONP callback (empty on the POST road) and its own copy of "param";
  // 0 when it has answered, else the code the caller answers.
  using Handler = int (CRequestHandlers::*)(std::string callback, Json::Value param);
  // An action handler: 0 when answered, -1 when the caller must answer kErrEmptyData.
  using ActionHandler = int (CRequestHandlers::*)();

  CRequestHandlers();
  ~CRequestHandlers() override;

  // The action protocol of "POST /netonex": 0 when answered, -1 when the caller must answer
  // kErrEmptyData.
  int DealRequst(std::string body);
  // The method protocol: 0 when the handler has answered, else the code the caller answers.
  int DoOpreatMsg(std::string body, const std::string& callback);

  // The request's NetONEX adapter, made at its first use (it reads its settings, which only the
  // NetONEX road needs); tests put one of their own in its place.
  CNetOneX& netonex();
  void UseNetonexAdapter(std::unique_ptr<CNetOneX> adapter);
  // The request's Quenlida and label-printing adapters (they hold no state); every handler
  // reaches its control through them, and tests put ones of their own in their places.
  CQuenlidaNew& quenlida() { return *quenlida_; }
  void UseQuenlidaAdapter(std::unique_ptr<CQuenlidaNew> adapter);
  CLabelPrintX& labelPrint() { return *labelPrint_; }
  void UseLabelPrintAdapter(std::unique_ptr<CLabelPrintX> adapter);

  // Who sent the request: the origin of the page ("https://host" or "https://host:port", in
  // lower case), kAnonymousPage for a page whose origin cannot be told, or "" for a local
  // program, a caller of its own. What one caller earned (a verified PIN, a file the user chose
  // in its dialog) serves no other.
  static constexpr char kAnonymousPage[] = "null";
  const std::string& caller() const { return caller_; }
  void SetCaller(std::string caller) { caller_ = std::move(caller); }

  // The handlers of both protocols, one for each line of their lists.
#define TARNWICK_DECLARE_ACTION(name, handler) int handler();
  TARNWICK_REQUEST_ACTIONS(TARNWICK_DECLARE_ACTION)
#undef TARNWICK_DECLARE_ACTION
#define TARNWICK_DECLARE_METHOD(name, handler) int handler(std::string callback, Json::Value param);
  TARNWICK_REQUEST_METHODS(TARNWICK_DECLARE_METHOD)
#undef TARNWICK_DECLARE_METHOD

 protected:
  // The request of the action protocol, as the action handlers read it.
  Json::Value root_;
  std::string action_;

 private:
  std::unique_ptr<CNetOneX> netonex_;
  std::unique_ptr<CQuenlidaNew> quenlida_;
  std::unique_ptr<CLabelPrintX> labelPrint_;
  std::string caller_;
};
