import QtQuick
import QtQuick.Layouts
import Zelvane

// A row of the statistics card: its label on the left, the value on the right.
InfoRow {
    id: row
    property string value
    property color valueColor: Theme.textPrimary
    property string valueName

    ReadableText {
        objectName: row.valueName
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignRight
        text: row.value
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        font: Theme.bodyMediumBold
        color: row.valueColor
    }
}
