import QtQuick
import QtQuick.Controls
import Zelvane

// Shown until the interface language is known: a spinning indicator and "Loading...".
Rectangle {
    color: Theme.pageBackground
    Column {
        anchors.centerIn: parent
        spacing: 16
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: true
        }
        Text {
            objectName: "loadingText"
            anchors.horizontalCenter: parent.horizontalCenter
            // Before the language is known there is no translation to pick: the text stays English.
            text: "Loading..."
            font: Theme.bodyMedium.font
            color: Theme.textPrimary
        }
    }
}
