import QtQuick
import Zelvane

// The logs screen. On the route "/logs" it stands alone inside the window frame, with the login
// sidebar beside it (Logs selected); inside the login or the main screen it is embedded
// (`embedded: true`) and the host draws the frame and the sidebar.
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
            Row {
                anchors.fill: parent
                LoginSidebar {
                    id: sidebar
                    height: parent.height
                    selected: 4
                    onChosen: entry => SidebarRoutes.choose(entry)
                }
                LogsPanel {
                    width: parent.width - sidebar.width
                    height: parent.height
                }
            }
        }
    }
    Component {
        id: bare
        LogsPanel {}
    }
}
