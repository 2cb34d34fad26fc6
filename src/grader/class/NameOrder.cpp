#include "class/NameOrder.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/sortkey.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// The user's language from the environment, as ICU reads it; C and POSIX
// (ICU's en_US_POSIX, which sorts as the bytes do) name no language.
icu::Locale collationLocale() {
  icu::Locale user = icu::Locale::getDefault();
  if (std::strcmp(user.getVariant(), "POSIX") == 0 || user.isBogus()) {
    return icu::Locale::getRoot();
  }
  return user;
}

std::unique_ptr<icu::Collator> makeCollator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(collationLocale(), status));
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    collator.reset(
        icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  return U_FAILURE(status) ? nullptr : std::move(collator);
}

// The name's sort key; empty when there is no collator, so that the bytes
// alone decide.
std::string sortKey(icu::Collator* collator, const std::string& name) {
  if (collator == nullptr) {
    return {};
  }
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  const int32_t length = collator->getSortKey(text, nullptr, 0);
  std::string key(static_cast<std::size_t>(std::max(length, 0)), '\0');
  collator->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), length);
  return key;
}

}  // namespace

void sortByName(std::vector<std::vector<std::string>>& rows,
                std::size_t column) {
  const std::unique_ptr<icu::Collator> collator = makeCollator();
  // (sort key, name, row): each key made once, not at each comparison.
  std::vector<
      std::pair<std::pair<std::string, std::string>, std::vector<std::string>>>
      keyed;
  keyed.reserve(rows.size());
  for (std::vector<std::string>& row : rows) {
    std::string name = column < row.size() ? row[column] : std::string();
    std::string key = sortKey(collator.get(), name);
    keyed.emplace_back(std::make_pair(std::move(key), std::move(name)),
                       std::move(row));
  }
  // Rows of one name are ordered by their other cells, so the order is the
  // same on every run.
  std::sort(keyed.begin(), keyed.end());
  rows.clear();
  for (auto& entry : keyed) {
    rows.push_back(std::move(entry.second));
  }
}
