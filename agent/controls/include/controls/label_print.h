#pragma once
// The agent's adapter of the label-printing control. Stateless: each operation creates the
// control's object, hands it the label text and releases it. The result is 0 when the control
// printed (S_OK), the control's own success status otherwise (S_FALSE is 1), kErrInitControl when
// the control cannot be created, kErrUnknown when it fails (a failing HRESULT) or the text cannot
// be handed over. The error text is never written: the caller answers with the code's message.
// The label text is a byte string of the system ANSI code page, read up to its first zero byte.
//
// The operations are virtual so that the label handlers can be tested with an adapter of the
// tests' own.
#include <string>

class CLabelPrintX {
 public:
  virtual ~CLabelPrintX() = default;

  virtual int PrintLabel(std::string label, std::string& errText);
  // A password label: no part of its text is logged.
  virtual int PrintPwdLabel(std::string label, std::string& errText);
};
