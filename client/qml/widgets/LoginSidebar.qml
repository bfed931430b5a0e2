import QtQuick
import Zelvane

// The sidebar of the screens before a login: Login (-1), Logs (4), About (5).
Rectangle {
    id: bar
    objectName: "loginSidebar"
    property int selected: -1
    signal chosen(int entry)
    width: 120
    color: Theme.sidebar

    Column {
        anchors.fill: parent
        Repeater {
            model: [
                { entry: -1, icon: "chevron", label: qsTr("Login") },
                { entry: 4, icon: "article", label: qsTr("Logs") },
                { entry: 5, icon: "info", label: qsTr("About") }
            ]
            delegate: Rectangle {
                id: row
                required property var modelData
                readonly property bool current: bar.selected === modelData.entry
                objectName: "loginSidebarEntry" + modelData.entry
                width: bar.width
                height: 112
                color: current ? Theme.sidebarSelected : "transparent"
                activeFocusOnTab: true
                Keys.onReturnPressed: bar.chosen(modelData.entry)
                Keys.onEnterPressed: bar.chosen(modelData.entry)
                Keys.onSpacePressed: bar.chosen(modelData.entry)
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.label
                Accessible.selected: current
                Accessible.onPressAction: bar.chosen(modelData.entry)

                Column {
                    anchors.centerIn: parent
                    spacing: 8
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 36; height: 36; radius: 8
                        color: row.current ? Qt.rgba(0.2, 0.86, 0.53, 0.15) : "transparent"
                        LineIcon {
                            anchors.centerIn: parent
                            name: row.modelData.icon
                            size: 20
                            color: row.current ? Theme.success : Theme.textOnPrimary
                        }
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: row.modelData.label
                        color: Theme.textOnPrimary
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                        font.weight: row.current ? Font.DemiBold : Font.Normal
                    }
                }
                Rectangle {
                    visible: row.current
                    anchors.right: parent.right
                    width: 4; height: parent.height
                    color: Theme.success
                }
                FocusRing { inset: 4; pressed: rowArea.pressed }
                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    onClicked: bar.chosen(row.modelData.entry)
                }
            }
        }
    }
}
