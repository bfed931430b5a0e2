import QtQuick
import QtQuick.Layouts
import Zelvane

// A white card of the settings page: its rows one under the other.
Rectangle {
    default property alias rows: rowsColumn.data

    implicitHeight: rowsColumn.implicitHeight
    radius: Theme.cardRadius
    color: Theme.surface
    border.width: Theme.inputBorderWidth
    border.color: Theme.divider

    ColumnLayout {
        id: rowsColumn
        anchors { left: parent.left; right: parent.right; top: parent.top }
        spacing: 0
    }
}
