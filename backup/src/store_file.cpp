/*
 * Turns the backup store from JSON text into StoreContents and back. Loading parses the whole file
 * and checks each member by itself, so a bad owner or date does not cost the hashes. Writing goes
 * through writeStore, which builds the text in one buffer and hands it to a callback: saveStore
 * passes the pieces to a file replacement, storeText gathers them in a string. Both directions
 * drop a stamp whose key is not in the known map.
 */
#include "store_file.hpp"

#include "common/files.hpp"
#include "common/json.hpp"

#include <algorithm>

namespace lumisafe {

StoreContents loadStore(const std::filesystem::path& file) {
  StoreContents contents;
  const std::optional<std::string> text = readFileBytes(file);
  if (!text) return contents;
  const std::optional<Value> document = parseJson(*text);
  if (!document || !document->is_object()) return contents;

  if (auto known = document->find("known"); known != document->end() && known->is_object()) {
    // Room for all at once, rather than a dozen rehashes of up to a hundred thousand entries on the way.
    KnownAssets loaded;
    loaded.reserve(known->size());
    // One value that is not a string drops the whole map, since `loaded` is moved over only when
    // every entry passed. The stamps below then match no key and stay empty too, while the owner
    // and the last run still load.
    bool allStrings = true;
    for (auto entry = known->begin(); entry != known->end() && allStrings; ++entry) {
      allStrings = entry.value().is_string();
      if (allStrings) loaded.emplace(entry.key(), entry.value().get<std::string>());
    }
    if (allStrings) contents.known = std::move(loaded);
  }
  if (auto last = document->find("last"); last != document->end() && last->is_number()) {
    contents.lastRun = last->get<double>();
  }
  contents.owner = ownerFrom(*document);
  if (auto files = document->find("files"); files != document->end() && files->is_object()) {
    for (auto entry = files->begin(); entry != files->end(); ++entry) {
      // Needs `known` to be filled already, so this member has to be read after it, whatever their
      // order in the text. A malformed stamp costs only its own entry.
      if (!contents.known.contains(entry.key())) continue;
      if (std::optional<FileStamp> stamp = stampFrom(entry.value()))
        contents.stamps.emplace(entry.key(), *stamp);
    }
  }
  return contents;
}

std::optional<BackupOwner> ownerFrom(const Value& document) {
  auto owner = document.find("owner");
  if (owner == document.end() || !owner->is_object()) return std::nullopt;
  auto member = [&](const char* name) -> std::optional<std::string> {
    auto found = owner->find(name);
    if (found == owner->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  auto hub = member("hub"), pin = member("pin"), account = member("account");
  // An owner counts only with all three strings; a partial one reads as none.
  if (!hub || !pin || !account) return std::nullopt;
  return BackupOwner{*hub, *pin, *account};
}

std::string stampText(const FileStamp& stamp) {
  std::string text;
  text.reserve(64);
  text += '[';
  text += std::to_string(stamp.size);
  text += ',';
  text += std::to_string(stamp.modified);
  text += ',';
  text += std::to_string(stamp.changed);
  text += ',';
  text += std::to_string(stamp.inode);
  text += ']';
  return text;
}

std::optional<FileStamp> stampFrom(const Value& value) {
  if (!value.is_array() || value.size() != 4) return std::nullopt;
  for (std::size_t n = 0; n < 3; ++n)
    if (!value[n].is_number_integer()) return std::nullopt;
  // The inode may be held as an unsigned number or as a signed one that is not negative: 5 passes
  // either way, -5 does not.
  if (!value[3].is_number_unsigned() && !(value[3].is_number_integer() && value[3].get<std::int64_t>() >= 0))
    return std::nullopt;
  return FileStamp{value[0].get<std::int64_t>(), value[1].get<std::int64_t>(), value[2].get<std::int64_t>(),
                   value[3].get<std::uint64_t>()};
}

namespace {

// Keys and hashes are plain ASCII almost always; they go out as they are, and anything else through the JSON
// library's escaping. A store of a hundred thousand entries is written at the end of every run.
bool appendString(std::string& out, const std::string& text) {
  // Bytes from 0x80 up fail one of the two bounds whether char is signed or not, so text beyond
  // ASCII takes the escaping path.
  const bool plain = std::all_of(text.begin(), text.end(),
                                 [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return true;
  }
  try {
    out += Value(text).dump();
  } catch (const Value::exception&) {
    return false;
  }
  return true;
}

}  // namespace

bool writeStore(const KnownAssets& known, double lastRun, const std::optional<BackupOwner>& owner,
                const std::function<bool(std::string_view)>& put, const KnownStamps& stamps) {
  std::string text;
  // The size is looked at only after a whole entry, so a piece may run past 65536 bytes by that
  // entry. The extra 256 bytes usually hold it; a longer one makes the buffer grow.
  text.reserve(kStorePiece + 256);
  text += "{\"known\":{";
  bool first = true;
  for (const auto& [key, hash] : known) {
    if (!first) text += ',';
    // Stays false across pieces: after a put the buffer is empty, and the next piece then opens
    // with the comma that is still due.
    first = false;
    if (!appendString(text, key)) return false;
    text += ':';
    if (!appendString(text, hash)) return false;
    if (text.size() >= kStorePiece) {
      if (!put(text)) return false;
      text.clear();
    }
  }
  text += "},\"last\":";
  text += Value(lastRun).dump();
  if (owner) {
    text += ",\"owner\":";
    try {
      text += Value{{"hub", owner->hub}, {"pin", owner->pin}, {"account", owner->account}}.dump();
    } catch (const Value::exception&) {
      return false;
    }
  }
  if (!stamps.empty()) {
    text += ",\"files\":{";
    first = true;
    for (const auto& [key, stamp] : stamps) {
      // If every stamp is skipped here, the member is written as an empty object, which loads as
      // no stamps.
      if (!known.contains(key)) continue;
      if (!first) text += ',';
      first = false;
      if (!appendString(text, key)) return false;
      text += ':';
      text += stampText(stamp);
      if (text.size() >= kStorePiece) {
        if (!put(text)) return false;
        text.clear();
      }
    }
    text += '}';
  }
  text += '}';
  // The last piece holds at least the closing brace, so `put` runs at least once, even for an
  // empty store.
  return put(text);
}

std::optional<std::string> storeText(const KnownAssets& known, double lastRun,
                                     const std::optional<BackupOwner>& owner) {
  std::string text;
  const bool written = writeStore(known, lastRun, owner, [&text](std::string_view piece) {
    text += piece;
    return true;
  });
  // Pieces gathered before a failure are dropped, so a caller gets the whole text or none.
  if (!written) return std::nullopt;
  return text;
}

bool saveStore(const std::filesystem::path& file, const StoreContents& contents) {
  FileReplacement replacement(file);
  // The commit runs only after every piece was written, so text that broke off midway is not
  // committed.
  return writeStore(
             contents.known, contents.lastRun, contents.owner,
             [&replacement](std::string_view piece) { return replacement.write(piece); }, contents.stamps) &&
         replacement.commit();
}

}  // namespace lumisafe
