import QtQuick
import Zelvane

// A small rounded label in a colour: the level and module badges of a log card.
Rectangle {
    id: badge
    property alias text: label.text
    property color tint: Theme.secondary
    property bool strong: false

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    radius: 4
    color: strong ? tint : Qt.rgba(tint.r, tint.g, tint.b, 0.12)
    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, badge.width - 12)
        elide: Text.ElideRight
        textFormat: Text.PlainText
        font: Theme.badgeFont
        // Dark text on a light level colour (debug), white on the others.
        color: badge.strong ? (badge.tint.hslLightness > 0.6 ? Theme.textPrimary : Theme.textOnPrimary) : badge.tint
    }
}
