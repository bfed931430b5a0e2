import QtQuick
import QtQuick.Layouts
import Zelvane

// A white card of the about screen: an optional title, then its rows one under the other.
Rectangle {
    id: card
    property string title
    default property alias rows: rowsColumn.data

    implicitHeight: layout.implicitHeight + 16
    radius: Theme.cardRadius
    color: Theme.surface
    border.width: 1
    border.color: Theme.divider

    ColumnLayout {
        id: layout
        anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 8 }
        spacing: 0
        Text {
            visible: card.title.length > 0
            Layout.leftMargin: 16
            Layout.topMargin: 8
            Layout.bottomMargin: 4
            text: card.title
            textFormat: Text.PlainText
            font: Theme.titleMedium.font
            color: Theme.textPrimary
        }
        ColumnLayout {
            id: rowsColumn
            Layout.fillWidth: true
            spacing: 0
        }
    }
}
