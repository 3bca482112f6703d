/*
 * Holds the Russian texts a restore shows to the user, as inline constants with one definition for
 * the whole program. Some also steer the code: the run compares a message with kDiskFull to choose
 * what it reports.
 */
#pragma once

#include <string_view>

namespace lumisafe {

// What a restore tells the user. The first five end a run; the rest explain one item.
inline constexpr std::string_view kSignInNeeded = "Нужно войти";
inline constexpr std::string_view kFolderNotWritable = "Папка недоступна для записи";
inline constexpr std::string_view kDiskFull = "На диске не хватает места";
inline constexpr std::string_view kBadAnswer = "Сервер прислал непонятный ответ";
inline constexpr std::string_view kListingRepeats = "Сервер повторяет список по кругу";

inline constexpr std::string_view kNotOnHub = "Нет на сервере";
inline constexpr std::string_view kDamaged = "Файл пришёл повреждённым";
inline constexpr std::string_view kNoResume = "Сервер не умеет докачивать";
inline constexpr std::string_view kWrongPiece = "Сервер прислал не ту часть файла";
inline constexpr std::string_view kWriteFailed = "Не удалось записать файл";
inline constexpr std::string_view kNoFreeName = "Нет свободного имени";
// Given to entries whose hash isn't a content hash or whose size is missing or negative.
inline constexpr std::string_view kUnreadable = "Неверная запись на сервере";

}  // namespace lumisafe
