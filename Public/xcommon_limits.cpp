// Bounds on the XML and JSON that reach the programs from outside: the lists a user can edit,
// update manifests and the server's answers. Qt's readers build the whole tree in memory and its
// DOM reader descends recursively, so a deep or huge document would end the program or take
// gigabytes; such a document is refused before it reaches them.
#include <QXmlStreamReader>

#include "xcommon_internal.h"

namespace xcommon_detail {

bool withinOutsideSize(qint64 bytes) { return bytes >= 0 && bytes <= kOutsideMaxBytes; }

bool xmlWithinLimits(const QByteArray& xml) {
  if (!withinOutsideSize(xml.size())) return false;
  // The stream reader keeps no stack of its own beyond the open element names, so it walks any
  // depth safely.
  QXmlStreamReader reader(xml);
  reader.setNamespaceProcessing(false);
  int depth = 0;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement:
        if (++depth > kOutsideMaxDepth) return false;
        break;
      case QXmlStreamReader::EndElement:
        --depth;
        break;
      default:
        break;
    }
  }
  return !reader.hasError();
}

bool jsonWithinLimits(const QByteArray& json) {
  if (!withinOutsideSize(json.size())) return false;
  int depth = 0;
  bool inString = false, escaped = false;
  for (const char c : json) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kOutsideMaxDepth) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  // Whether the text is well-formed is the JSON reader's to say.
  return true;
}

}  // namespace xcommon_detail
