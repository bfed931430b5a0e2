#pragma once

// The language a user-facing error text is chosen in. None: the caller has no localisation at
// hand (start-up, no window yet); some texts then have forms of their own.

#include <QStringView>

namespace zelvane::client {

enum class MessageLanguage { None, English, Chinese };

// "en" and "zh", the UI's two language codes; any other text gives None.
inline MessageLanguage messageLanguageFromCode(QStringView code) {
  if (code == u"en") return MessageLanguage::English;
  if (code == u"zh") return MessageLanguage::Chinese;
  return MessageLanguage::None;
}

}  // namespace zelvane::client
