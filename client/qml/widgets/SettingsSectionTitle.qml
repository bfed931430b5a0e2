import QtQuick
import Zelvane

// A section title of the settings page ("App Settings", "Routing Settings").
Text {
    textFormat: Text.PlainText
    font: Theme.titleMedium.font
    color: Theme.textPrimary
}
