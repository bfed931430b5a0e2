import QtQuick
import QtQuick.Layouts
import Zelvane

// A row of an information card: the label on the left, its value items on the right, and a thin
// line below unless it is the last row.
Item {
    id: row
    property string label
    property bool last: false
    default property alias values: valueRow.data

    Layout.fillWidth: true
    implicitHeight: Math.max(52, valueRow.implicitHeight + 24)

    RowLayout {
        anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
        spacing: 12
        ReadableText {
            text: row.label
            textFormat: Text.PlainText
            font: Theme.bodyMedium.font
            color: Theme.textSecondary
        }
        Item { Layout.fillWidth: true; Layout.preferredWidth: 0 }
        RowLayout {
            id: valueRow
            Layout.maximumWidth: row.width * 0.65
            spacing: 8
        }
    }
    Rectangle {
        visible: !row.last
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; leftMargin: 16; rightMargin: 16 }
        height: 1
        color: Theme.divider
    }
}
