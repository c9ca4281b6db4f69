// regedit's import and export: .reg scripts applied to the hives and written from them.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/registry.h"
#include "platform/winerror.h"
#include "regfile.h"
#include "regstore.h"
#include "regview.h"
#include "strutil.h"

namespace platform::reg {

namespace detail {

// root_store_nss.cpp
void mirrorRootCertificates(const std::vector<KeyBlock>& blocks);

namespace {

// A block of HKEY_CLASSES_ROOT goes where the view sends it, as regedit's calls through the view
// would.
void applyViewBlock(const KeyBlock& b, const ViewTrees& trees) {
  if (b.remove) {
    viewDeleteKey(trees, b.path, true);
    return;
  }
  // A block without value lines still reaches this call, so a bare "[key]" line creates its key.
  bool created = false;
  viewCreate(trees, b.path, &created);
  for (const ValueLine& v : b.values) {
    if (v.remove)
      viewDeleteValue(trees, b.path, v.name);
    else
      viewSetValue(trees, b.path, v.name, v.value);
  }
}

}  // namespace
}  // namespace detail

// Parses the whole text before any hive is opened, then applies its blocks to the hives they name
// within one modifyHives call. Text without a known header fails here with no hive touched;
// `error` may be null.
bool importText(const std::string& regText, std::string* error) {
  std::vector<detail::KeyBlock> blocks;
  // Not strict: a line that cannot be read is skipped and the rest is still imported.
  if (!detail::parseRegText(detail::decodeFileBytes(regText), &blocks, error, false)) return false;
  // The hives the file touches; the classes view touches the user's and the machine's.
  auto touches = [&](Root h) {
    for (const auto& b : blocks) {
      if (b.hive == h) return true;
      if (b.hive == Root::ClassesRoot && (h == Root::CurrentUser || h == Root::LocalMachine))
        return true;
    }
    return false;
  };
  // The order here is the order of `trees` and `changed` in the callback below, so both are
  // indexed by position in this list. A script with only HKEY_CLASSES_ROOT blocks gives
  // {LocalMachine, CurrentUser}: the machine's tree is 0 and the user's is 1.
  std::vector<Root> hives;
  for (Root h : {Root::LocalMachine, Root::CurrentUser, Root::Users})
    if (touches(h)) hives.push_back(h);
  // A file with a header but no key blocks is a successful import that changes nothing.
  if (hives.empty()) return true;
  auto indexOf = [&](Root h) {
    return size_t(std::find(hives.begin(), hives.end(), h) - hives.begin());
  };
  long rc = detail::modifyHives(
      hives, [&](const std::vector<detail::Node*>& trees, std::vector<bool>* changed) {
        // In the file's order: a later block may change what an earlier one made.
        bool user = false, machine = false;
        for (const auto& b : blocks) {
          if (b.hive == Root::ClassesRoot) {
            detail::applyViewBlock(
                b, detail::ViewTrees{trees[indexOf(Root::CurrentUser)],
                                     trees[indexOf(Root::LocalMachine)], &user, &machine});
          } else {
            // The hive counts as changed even when the block repeats what the tree already holds.
            detail::applyBlock(b, trees[indexOf(b.hive)]);
            (*changed)[indexOf(b.hive)] = true;
          }
        }
        // The view reports through plain bools because an element of std::vector<bool> has no
        // address to hand out as a bool*.
        if (user) (*changed)[indexOf(Root::CurrentUser)] = true;
        if (machine) (*changed)[indexOf(Root::LocalMachine)] = true;
        return 0L;
      });
  if (rc != kErrorSuccess) {
    if (error) {
      *error = rc == kErrorAccessDenied
                   ? "access denied: writing HKEY_LOCAL_MACHINE needs an elevated user"
                   : "cannot write the registry (error " + std::to_string(rc) + ")";
    }
    return false;
  }
  // Reached only once the hives have been modified successfully; it gets all the blocks, whichever
  // hive they name.
  detail::mirrorRootCertificates(blocks);
  return true;
}

// Reads raw bytes, since importText works out the encoding itself. An empty file fails there with
// "empty file".
bool importFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  // A local message lets the path be put in front of it and keeps a null `error` out of the way.
  std::string why;
  if (!importText(ss.str(), &why)) {
    if (error) *error = path + ": " + why;
    return false;
  }
  return true;
}

// An empty or blank `fullKey` exports the three hives one after another; otherwise one key with
// everything below it. The text gathers in `body`, and `*out` is assigned only at the end, so a
// failure leaves it as it was.
bool exportText(const std::string& fullKey, std::string* out, std::string* error) {
  std::string body;
  if (platform::detail::trim(fullKey).empty()) {
    for (Root h : {Root::LocalMachine, Root::CurrentUser, Root::Users}) {
      long rc = detail::readHive(h, [&](const detail::Node& tree) {
        detail::writeKey(rootName(h), tree, true, "\r\n", &body, true);
        return 0L;
      });
      if (rc != kErrorSuccess) {
        if (error) *error = "cannot read " + rootName(h) + " (error " + std::to_string(rc) + ")";
        return false;
      }
    }
  } else {
    Root root;
    std::string sub;
    if (!splitFullPath(platform::detail::trim(fullKey), &root, &sub)) {
      if (error) *error = "unknown root key in \"" + fullKey + "\"";
      return false;
    }
    const std::vector<std::string> parts = detail::splitPath(sub);
    long rc;
    if (root == Root::ClassesRoot) {
      rc = detail::readHives(
          {Root::CurrentUser, Root::LocalMachine},
          [&](const std::vector<const detail::Node*>& trees) {
            const detail::ViewKey key = detail::viewFind(trees[0], trees[1], parts);
            if (!key.found) return kErrorFileNotFound;
            // Each name as the side the view shows spells it.
            std::string name = rootName(root);
            // Looks up each longer prefix of the path: for a\b first {a}, then {a, b}. Where both
            // sides hold the key, the user's spelling wins.
            for (size_t k = 1; k <= parts.size(); ++k) {
              const detail::ViewKey step = detail::viewFind(
                  trees[0], trees[1],
                  std::vector<std::string>(parts.begin(), parts.begin() + long(k)));
              name += "\\" + (step.user ? step.user->name : step.machine->name);
            }
            // writeKey walks a single tree, so the view of the two hives is first gathered into
            // one.
            detail::Node copy;
            detail::viewCopy(key, parts, &copy);
            detail::writeKey(name, copy, true, "\r\n", &body, true);
            return kErrorSuccess;
          });
    } else {
      rc = detail::readHive(root, [&](const detail::Node& tree) {
        const detail::Node* n = &tree;
        std::string name = rootName(root);
        for (const std::string& p : parts) {
          n = n->child(p);
          if (!n) return kErrorFileNotFound;
          // The name as stored, not as the caller typed it, goes into the header line.
          name += "\\" + n->name;
        }
        detail::writeKey(name, *n, true, "\r\n", &body, true);
        return kErrorSuccess;
      });
    }
    if (rc != kErrorSuccess) {
      if (error) {
        *error = rc == kErrorFileNotFound
                     ? "key not found: " + fullKey
                     : "cannot read the registry (error " + std::to_string(rc) + ")";
      }
      return false;
    }
  }
  *out = std::string(detail::kHeader5) + "\r\n\r\n" + body;
  return true;
}

// The text is complete before the file is opened, so an unknown key does not truncate an existing
// file.
bool exportFile(const std::string& path, const std::string& fullKey, std::string* error) {
  std::string text;
  if (!exportText(fullKey, &text, error)) return false;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) {
    if (error) *error = "cannot create " + path;
    return false;
  }
  // The two bytes are the UTF-16LE byte order mark, which decodeFileBytes checks for first on
  // import.
  f << "\xFF\xFE" << detail::utf8ToUtf16le(text);
  // Closing flushes the buffer, so a failed last write, such as on a full disk, shows only in the
  // check after it.
  f.close();
  if (!f) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace platform::reg
