import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvane

// An on/off row of the settings page: its label and a switch, a green pill while on. `value` is
// the model's state; a change of the switch (a click, or the accessibility toggle, which flips
// checked without a click) is offered as toggledTo(), then the switch shows the model's answer
// again (kept or put back). `switchName` is the switch's objectName.
RowLayout {
    id: row
    property string label
    property alias switchName: control.objectName
    property bool value
    signal toggledTo(bool on)

    spacing: 16

    Text {
        Layout.fillWidth: true
        text: row.label
        textFormat: Text.PlainText
        font: Theme.bodyMediumBold
        color: Theme.textPrimary
    }
    Switch {
        id: control
        checked: row.value
        Accessible.name: row.label
        Accessible.onPressAction: toggle()
        indicator: Rectangle {
            implicitWidth: 44
            implicitHeight: 24
            x: control.leftPadding
            y: (control.height - height) / 2
            radius: height / 2
            color: control.checked ? Theme.primary : Theme.inputBorder
            Rectangle {
                x: control.checked ? parent.width - width - 3 : 3
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                radius: 9
                color: Theme.surface
                Behavior on x { NumberAnimation { duration: 120 } }
            }
        }
        onCheckedChanged: {
            if (checked !== row.value) row.toggledTo(checked)
            checked = Qt.binding(function() { return row.value })
        }
    }
}
