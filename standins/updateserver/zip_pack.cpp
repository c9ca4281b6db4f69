#include "zip_pack.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace updateserver {

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

bool fail(std::string* error, const std::string& what) {
  if (error) *error = what;
  return false;
}

bool setMode(zip_t* z, zip_int64_t index, const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  return zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                          static_cast<zip_uint32_t>(st.st_mode) << 16) == 0;
}

}  // namespace

bool zipFolder(const std::string& folder, const std::string& prefix, std::string& bytes,
               std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail(error, "not a folder: " + folder);
  std::vector<fs::path> entries;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != end(it);
       it.increment(ec))
    entries.push_back(it->path());
  if (ec) return fail(error, "cannot list " + folder + ": " + ec.message());
  std::sort(entries.begin(), entries.end());

  zip_error_t zerr;
  zip_error_init(&zerr);
  // The archive is written into this buffer; it outlives the archive object.
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &zerr));
  if (!buffer) return fail(error, zip_error_strerror(&zerr));
  std::unique_ptr<zip_t, ZipCloser> z(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &zerr));
  if (!z) return fail(error, zip_error_strerror(&zerr));
  zip_source_keep(buffer.get());

  // The prefix's own folders come first, as an archiver writes them.
  for (size_t slash = prefix.find('/'); slash != std::string::npos;
       slash = prefix.find('/', slash + 1)) {
    const zip_int64_t index =
        zip_dir_add(z.get(), prefix.substr(0, slash + 1).c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0 || !setMode(z.get(), index, folder))
      return fail(error, std::string("cannot add ") + prefix + ": " + zip_strerror(z.get()));
  }
  for (const fs::path& p : entries) {
    const std::string name = prefix + fs::relative(p, folder).generic_string();
    zip_int64_t index;
    if (fs::is_directory(fs::symlink_status(p))) {
      index = zip_dir_add(z.get(), name.c_str(), ZIP_FL_ENC_UTF_8);
    } else if (fs::is_regular_file(fs::symlink_status(p))) {
      zip_source_t* file = zip_source_file_create(p.c_str(), 0, -1, &zerr);
      if (!file) return fail(error, "cannot read " + p.string());
      index = zip_file_add(z.get(), name.c_str(), file, ZIP_FL_ENC_UTF_8);
      if (index < 0) zip_source_free(file);
    } else {
      return fail(error, "neither file nor folder: " + p.string());
    }
    if (index < 0 || !setMode(z.get(), index, p))
      return fail(error, "cannot add " + name + ": " + zip_strerror(z.get()));
  }
  if (zip_close(z.get()) != 0) return fail(error, zip_strerror(z.get()));
  z.release();

  zip_stat_t st;
  if (zip_source_stat(buffer.get(), &st) != 0 || zip_source_open(buffer.get()) != 0)
    return fail(error, "cannot read the archive back");
  bytes.assign(static_cast<size_t>(st.size), '\0');
  const zip_int64_t n = zip_source_read(buffer.get(), bytes.data(), st.size);
  zip_source_close(buffer.get());
  if (n != static_cast<zip_int64_t>(st.size)) return fail(error, "short archive read");
  return true;
}

}  // namespace updateserver
