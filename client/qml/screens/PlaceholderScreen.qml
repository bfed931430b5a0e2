import QtQuick
import Zelvane

// A route whose screen is not built yet: the window frame, the shield logo and the route's name.
Rectangle {
    id: screen
    property string title
    color: Theme.pageBackground

    WindowFrame {
        anchors.fill: parent
        Column {
            anchors.centerIn: parent
            spacing: 24
            ShieldLogo {
                objectName: "shieldLogo"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 96; height: 112
            }
            Text {
                objectName: "screenTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: screen.title
                textFormat: Text.PlainText
                font: Theme.headlineMedium.font
                color: Theme.textPrimary
            }
        }
    }
}
