import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvane

// One language of the settings page: a round marker, green while it is the current language, and
// its name. Choosing it asks SettingsModel, which does nothing for the current one. A RadioButton so
// that screen readers hear a radio button and its state (Qt 6.4 gives an AbstractButton the button
// role whatever Accessible.role says); the model alone checks it.
RadioButton {
    id: choice
    property string code
    property string label

    autoExclusive: false
    checkable: false
    indicator: null
    checked: SettingsModel.language === code
    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(row.implicitHeight, 28)
    Accessible.name: label
    Accessible.onPressAction: SettingsModel.chooseLanguage(code)
    onClicked: SettingsModel.chooseLanguage(code)
    Keys.onReturnPressed: SettingsModel.chooseLanguage(code)
    Keys.onEnterPressed: SettingsModel.chooseLanguage(code)
    FocusRing { inset: -4; radius: 6 }

    contentItem: RowLayout {
        id: row
        spacing: 6
        SettingsRadioMarker { selected: choice.checked }
        Text {
            text: choice.label
            textFormat: Text.PlainText
            font: Theme.bodyMedium.font
            color: Theme.textPrimary
        }
    }
}
