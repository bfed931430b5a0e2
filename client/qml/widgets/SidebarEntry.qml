import QtQuick
import Zelvane

// One entry of the main screen's sidebar: a 20 icon in a 36 x 36 rounded box above its label.
// The current one: darker, a green bar on its right edge, a green icon on a light green box and a
// medium-weight label.
Rectangle {
    id: entry
    property string glyph
    property string label
    property bool current: false
    signal activated()

    implicitHeight: Theme.sidebarEntryHeight
    color: current ? Theme.sidebarSelected : "transparent"
    activeFocusOnTab: true

    Accessible.role: Accessible.PageTab
    Accessible.name: label
    Accessible.selected: current
    Accessible.onPressAction: activated()
    Keys.onReturnPressed: activated()
    Keys.onSpacePressed: activated()
    Keys.onEnterPressed: activated()

    Column {
        anchors.centerIn: parent
        spacing: 8
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 36; height: 36
            radius: 8
            color: entry.current ? Theme.sidebarAccentSoft : "transparent"
            MainIcon {
                anchors.centerIn: parent
                size: 20
                glyph: entry.glyph
                color: entry.current ? Theme.primary : Theme.sidebarText
            }
        }
        Text {
            objectName: "sidebarLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            text: entry.label
            textFormat: Text.PlainText
            color: Theme.sidebarText
            font.family: Theme.fontFamily
            font.pixelSize: Language.isEnglish ? 12 : 14
            font.weight: entry.current ? Font.Medium : Font.Normal
            font.letterSpacing: Language.isEnglish ? -0.2 : 0
            lineHeight: Language.isEnglish ? 0.9 : 1.0
        }
    }
    Rectangle {
        objectName: "sidebarSelectionBar"
        visible: entry.current
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        width: 4
        color: Theme.sidebarAccent
    }
    // Clear of the selection bar on the right edge.
    FocusRing { inset: 4; pressed: area.pressed }
    MouseArea {
        id: area
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: entry.activated()
    }
}
