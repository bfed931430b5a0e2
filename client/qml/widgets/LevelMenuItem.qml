import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvane

// An entry of the level filter menu: the level's icon in its colour, its name, and a mark on the
// level in force. `chosen()` is emitted by a click and by the accessibility press action alike.
MenuItem {
    id: item
    property string iconName
    property color tint: Theme.secondary
    property bool current: false
    signal chosen()

    font: Theme.bodyMedium.font
    Accessible.name: text
    Accessible.onPressAction: item.chosen()
    onTriggered: item.chosen()
    contentItem: RowLayout {
        spacing: 10
        LineIcon { name: item.iconName; color: item.tint; size: 18 }
        Text {
            Layout.fillWidth: true
            text: item.text
            textFormat: Text.PlainText
            font: item.current ? Theme.bodyMediumBold : Theme.bodyMedium.font
            color: item.tint.hslLightness > 0.6 ? Theme.textPrimary : item.tint
        }
    }
}
