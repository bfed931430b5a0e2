import QtQuick
import Zelvane

// The logs screen. On the route "/logs" it stands alone inside the window frame; inside the login
// or the main screen it is embedded (`embedded: true`) and the host draws the frame.
Rectangle {
    id: screen
    objectName: "logsScreen"
    property bool embedded: false
    color: Theme.pageBackground

    Loader {
        anchors.fill: parent
        sourceComponent: screen.embedded ? bare : framed
    }
    Component {
        id: framed
        WindowFrame {
            LogsPanel { anchors.fill: parent }
        }
    }
    Component {
        id: bare
        LogsPanel {}
    }
}
