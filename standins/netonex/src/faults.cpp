#include "faults.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/machine.h"

namespace netonex {

std::string faultFile() { return platform::machine::root() + "/controls/netonex-faults"; }

Fault faultAt(const char* interfaceName, int position) {
  Fault fault;
  std::ifstream in(faultFile());
  if (!in) return fault;
  const std::string wanted = std::string(interfaceName) + "#" + std::to_string(position);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string where, kind;
    if (!(words >> where) || where != wanted || !(words >> kind)) continue;
    if (kind == "hresult") {
      std::string value;
      words >> value;
      fault.kind = Fault::kHresult;
      fault.hr = platform::com::HRESULT(std::strtoul(value.c_str(), nullptr, 0));
    } else if (kind == "null") {
      fault.kind = Fault::kNull;
    } else if (kind == "error") {
      fault.kind = Fault::kError;
      words >> fault.code;
      std::getline(words >> std::ws, fault.text);
    } else {
      continue;
    }
    return fault;
  }
  return fault;
}

}  // namespace netonex
