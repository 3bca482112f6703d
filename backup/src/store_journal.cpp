/*
 * Appends batches of backed-up assets to a journal beside the store and folds them into loaded
 * contents. A batch is one line, and its newline, written last, marks it as whole. applyJournal
 * overwrites what the contents hold for a key, so the store must be loaded before it and the lines
 * taken in file order.
 */
#include "store_journal.hpp"

#include "common/file_descriptor.hpp"
#include "common/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

namespace lumisafe {

std::filesystem::path journalOf(const std::filesystem::path& store) {
  std::filesystem::path journal = store;
  journal += ".journal";
  return journal;
}

namespace {

bool writeAll(int fd, std::string_view bytes) {
  // One write may take only part of the bytes, so the loop goes on with the rest. A return of 0
  // counts as failure, or the loop could spin without end.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::optional<std::uintmax_t> appendJournal(const std::filesystem::path& journal, const BackupOwner& owner,
                                            const std::vector<JournalRecord>& records) {
  std::string line;
  try {
    Value known = Value::object();
    Value files = Value::object();
    for (const JournalRecord& record : records) {
      known[record.key] = record.hash;
      if (record.stamp) {
        files[record.key] = Value::array(
            {record.stamp->size, record.stamp->modified, record.stamp->changed, record.stamp->inode});
      }
    }
    Value document{{"owner", Value{{"hub", owner.hub}, {"pin", owner.pin}, {"account", owner.account}}},
                   {"known", std::move(known)}};
    if (!files.empty()) document["files"] = std::move(files);
    // Text that is not valid UTF-8 throws here, before the journal is opened, so the file is left
    // untouched.
    line = document.dump();
  } catch (const Value::exception&) {
    return std::nullopt;
  }
  line += '\n';

  // Reading is needed as well as appending, for the look at the last byte below.
  FileDescriptor fd(::open(journal.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return std::nullopt;
  // A line a crash cut short would swallow this one: it then starts on a line of its own.
  const off_t end = ::lseek(fd.get(), 0, SEEK_END);
  // Keeps this value for an empty journal or a failed read, and then no line break is put in
  // front.
  char last = '\n';
  if (end > 0 && ::pread(fd.get(), &last, 1, end - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
  if (!writeAll(fd.get(), line) || ::fdatasync(fd.get()) != 0) return std::nullopt;
  // Counts the closing newline and a leading one if added, so it is how far the journal grew.
  return line.size();
}

std::uintmax_t applyJournal(const std::filesystem::path& journal, StoreContents& contents) {
  const std::optional<std::string> text = readFileBytes(journal);
  if (!text) return 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A last line without its end was cut short while it was written: it never counted as saved.
    if (end == std::string_view::npos) break;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::optional<Value> document = line.empty() ? std::nullopt : parseJson(line);
    if (!document || !document->is_object()) continue;
    const std::optional<BackupOwner> owner = ownerFrom(*document);
    auto known = document->find("known");
    if (!owner || known == document->end() || !known->is_object()) continue;
    if (!contents.owner) contents.owner = owner;
    if (*owner != *contents.owner) continue;
    auto files = document->find("files");
    for (auto entry = known->begin(); entry != known->end(); ++entry) {
      if (!entry.value().is_string()) continue;
      contents.known.insert_or_assign(entry.key(), entry.value().get<std::string>());
      std::optional<FileStamp> stamp;
      if (files != document->end() && files->is_object()) {
        if (auto found = files->find(entry.key()); found != files->end()) stamp = stampFrom(*found);
      }
      // The hash was just replaced, so a stamp from an earlier record may describe other content.
      // Without a valid new stamp the old one has to go.
      if (stamp)
        contents.stamps.insert_or_assign(entry.key(), *stamp);
      else
        contents.stamps.erase(entry.key());
    }
  }
  // The full size, with skipped lines and an unfinished tail included.
  return text->size();
}

}  // namespace lumisafe
