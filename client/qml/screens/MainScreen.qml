import QtQuick
import QtQuick.Layouts
import Zelvane

// The main screen: the window frame around the sidebar and the current page. Each page is made
// anew from its file at every selection and slides in from 10% of its width over 300 ms; the
// model holds the selection and calls the services when the screen opens and goes away.
Rectangle {
    id: screen
    objectName: "mainScreen"
    color: Theme.pageBackground

    Component.onCompleted: MainScreenModel.open()
    Component.onDestruction: {
        pageTransition.stop()
        MainScreenModel.close()
    }

    Connections {
        target: MainScreenModel
        function onSelected() { page.show() }
    }

    WindowFrame {
        anchors.fill: parent
        RowLayout {
            anchors.fill: parent
            spacing: 0
            SidebarNav {
                objectName: "mainSidebar"
                Layout.fillHeight: true
                Layout.preferredWidth: Theme.sidebarWidth
                entries: MainScreenModel.entries
                currentIndex: MainScreenModel.currentIndex
                onEntrySelected: (index) => MainScreenModel.select(index)
            }
            Item {
                id: pageArea
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                Loader {
                    id: page
                    objectName: "mainPage"
                    width: pageArea.width
                    height: pageArea.height
                    function show() {
                        setSource(Qt.resolvedUrl(MainScreenModel.currentPage), MainScreenModel.currentPageProperties)
                        pageTransition.restart()
                    }
                }
            }
        }
    }

    NumberAnimation {
        id: pageTransition
        target: page
        property: "x"
        from: pageArea.width * 0.1
        to: 0
        duration: Theme.pageTransitionMs
        easing.type: Easing.OutCubic
    }
}
