#pragma once

#include <optional>
#include <string_view>

#include "common/error_code.h"

namespace zelvane::common {

// Languages of the error message catalogue: "en" or "zh".
enum class Language { English, Chinese };

// The catalogue's message for `code` in `language`, or nothing for a code it does not list.
std::optional<std::string_view> CatalogueMessage(ErrorCode code, Language language);

// Number of codes the catalogue lists.
std::size_t CatalogueSize();

}  // namespace zelvane::common
