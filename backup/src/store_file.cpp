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
  if (auto owner = document->find("owner"); owner != document->end() && owner->is_object()) {
    auto member = [&](const char* name) -> std::optional<std::string> {
      auto found = owner->find(name);
      if (found == owner->end() || !found->is_string()) return std::nullopt;
      return found->get<std::string>();
    };
    auto hub = member("hub"), pin = member("pin"), account = member("account");
    if (hub && pin && account) contents.owner = BackupOwner{*hub, *pin, *account};
  }
  return contents;
}

namespace {

// Keys and hashes are plain ASCII almost always; they go out as they are, and anything else through the JSON
// library's escaping. A store of a hundred thousand entries is written at the end of every run.
bool appendString(std::string& out, const std::string& text) {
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
                const std::function<bool(std::string_view)>& put) {
  std::string text;
  text.reserve(kStorePiece + 256);
  text += "{\"known\":{";
  bool first = true;
  for (const auto& [key, hash] : known) {
    if (!first) text += ',';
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
  text += '}';
  return put(text);
}

std::optional<std::string> storeText(const KnownAssets& known, double lastRun,
                                     const std::optional<BackupOwner>& owner) {
  std::string text;
  const bool written = writeStore(known, lastRun, owner, [&text](std::string_view piece) {
    text += piece;
    return true;
  });
  if (!written) return std::nullopt;
  return text;
}

bool saveStore(const std::filesystem::path& file, const StoreContents& contents) {
  FileReplacement replacement(file);
  return writeStore(contents.known, contents.lastRun, contents.owner,
                    [&replacement](std::string_view piece) { return replacement.write(piece); }) &&
         replacement.commit();
}

}  // namespace lumisafe
