import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvane

// The logs screen's content (without the window frame): the top bar with the title or the search
// input, the level menu and More Actions; the filter bar while a filter is set; the entries,
// newest first, or the empty state; the button that scrolls to the newest entry. What the rows
// show and which pass the filters is LogFilterModel's; the actions are LogsController's.
Rectangle {
    id: panel
    color: Theme.pageBackground

    property bool searchOpen: false

    LogFilterModel {
        id: entriesFilter
        objectName: "logFilter"
        sourceModel: LogsController.entries
    }

    function openSearch() {
        searchOpen = true
        searchField.forceActiveFocus()
    }
    function closeSearch() {
        searchOpen = false
        entriesFilter.searchText = ""
    }
    function clearFilter() {
        entriesFilter.clearFilter()
        searchOpen = false
    }
    function chooseLevel(level) {
        entriesFilter.level = level
        levelMenu.close()
    }
    function scrollToLatest(duration) {
        scroll.stop()
        scroll.duration = duration
        scroll.from = list.contentY
        scroll.to = list.originY
        scroll.start()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Top bar
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            Layout.leftMargin: 16
            Layout.rightMargin: 8
            spacing: 4

            Text {
                objectName: "logsTitle"
                visible: !panel.searchOpen
                Layout.fillWidth: true
                text: qsTr("Logs")
                textFormat: Text.PlainText
                font: Theme.headlineMedium.font
                color: Theme.textPrimary
            }
            TextField {
                id: searchField
                objectName: "logSearchField"
                visible: panel.searchOpen
                Layout.fillWidth: true
                placeholderText: qsTr("Search logs...")
                text: entriesFilter.searchText
                onTextEdited: entriesFilter.searchText = text
                font: Theme.bodyMedium.font
                color: Theme.textPrimary
                Accessible.name: qsTr("Search logs...")
                Keys.onEscapePressed: panel.closeSearch()
                background: Rectangle {
                    radius: 8
                    color: Theme.surface
                    border.width: searchField.activeFocus ? Theme.inputBorderFocusedWidth : Theme.inputBorderWidth
                    border.color: searchField.activeFocus ? Theme.inputBorderFocused : Theme.inputBorder
                }
            }
            ToolIconButton {
                objectName: panel.searchOpen ? "closeSearchButton" : "searchButton"
                iconName: panel.searchOpen ? "close" : "search"
                tooltip: panel.searchOpen ? qsTr("Close Search") : qsTr("Search Logs")
                onClicked: panel.searchOpen ? panel.closeSearch() : panel.openSearch()
            }
            ToolIconButton {
                id: levelButton
                objectName: "levelFilterButton"
                iconName: "filter"
                iconColor: entriesFilter.level.length > 0 ? entriesFilter.levelColor : Theme.secondary
                tooltip: qsTr("Filter by Level")
                onClicked: levelMenu.open()
                Menu {
                    id: levelMenu
                    objectName: "levelMenu"
                    y: levelButton.height
                    LevelMenuItem {
                        objectName: "levelAll"
                        text: qsTr("All Levels")
                        iconName: "filterOff"
                        current: entriesFilter.level === ""
                        onChosen: panel.chooseLevel("")
                    }
                    LevelMenuItem {
                        objectName: "level_debug"
                        text: "DEBUG"
                        iconName: "debug"
                        tint: entriesFilter.levelColorOf("debug")
                        current: entriesFilter.level === "debug"
                        onChosen: panel.chooseLevel("debug")
                    }
                    LevelMenuItem {
                        objectName: "level_info"
                        text: "INFO"
                        iconName: "info"
                        tint: entriesFilter.levelColorOf("info")
                        current: entriesFilter.level === "info"
                        onChosen: panel.chooseLevel("info")
                    }
                    LevelMenuItem {
                        objectName: "level_warning"
                        text: "WARNING"
                        iconName: "warning"
                        tint: entriesFilter.levelColorOf("warning")
                        current: entriesFilter.level === "warning"
                        onChosen: panel.chooseLevel("warning")
                    }
                    LevelMenuItem {
                        objectName: "level_error"
                        text: "ERROR"
                        iconName: "error"
                        tint: entriesFilter.levelColorOf("error")
                        current: entriesFilter.level === "error"
                        onChosen: panel.chooseLevel("error")
                    }
                }
            }
            ToolIconButton {
                id: moreButton
                objectName: "moreActionsButton"
                iconName: "more"
                tooltip: qsTr("More Actions")
                onClicked: moreMenu.open()
                Menu {
                    id: moreMenu
                    objectName: "moreMenu"
                    y: moreButton.height
                    MenuItem {
                        objectName: "clearLogsItem"
                        text: qsTr("Clear Logs")
                        font: Theme.bodyMedium.font
                        Accessible.name: text
                        Accessible.onPressAction: { moreMenu.close(); clearDialog.open() }
                        onTriggered: clearDialog.open()
                    }
                    MenuItem {
                        objectName: "exportLogsItem"
                        text: qsTr("Export Logs")
                        font: Theme.bodyMedium.font
                        Accessible.name: text
                        Accessible.onPressAction: { moreMenu.close(); LogsController.exportLogs() }
                        onTriggered: LogsController.exportLogs()
                    }
                }
            }
        }

        // Filter bar
        Rectangle {
            objectName: "filterBar"
            visible: entriesFilter.filtered
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            Layout.preferredHeight: 40
            radius: 8
            color: Theme.surface
            border.width: 1
            border.color: Theme.divider
            RowLayout {
                anchors { fill: parent; leftMargin: 12; rightMargin: 4 }
                spacing: 0
                Text {
                    text: qsTr("Filter: ")
                    textFormat: Text.PlainText
                    font: Theme.bodyMedium.font
                    color: Theme.textSecondary
                }
                Text {
                    objectName: "filterLevel"
                    visible: entriesFilter.level.length > 0
                    text: entriesFilter.levelName
                    textFormat: Text.PlainText
                    font: Theme.bodyMediumBold
                    color: entriesFilter.levelColor
                }
                Text {
                    objectName: "filterJoin"
                    visible: entriesFilter.level.length > 0 && entriesFilter.searchText.length > 0
                    text: " + "
                    textFormat: Text.PlainText
                    font: Theme.bodyMedium.font
                    color: Theme.textSecondary
                }
                Text {
                    objectName: "filterSearch"
                    visible: entriesFilter.searchText.length > 0
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: "\"" + entriesFilter.searchText + "\""
                    textFormat: Text.PlainText
                    font: Theme.bodyMediumItalic
                    color: Theme.textPrimary
                }
                Item { Layout.fillWidth: entriesFilter.searchText.length === 0 }
                ToolIconButton {
                    objectName: "clearFilterButton"
                    iconName: "close"
                    iconSize: 16
                    implicitWidth: 32
                    implicitHeight: 32
                    tooltip: qsTr("Clear Filter")
                    onClicked: panel.clearFilter()
                }
            }
        }

        // Entries
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: list
                objectName: "logList"
                anchors.fill: parent
                clip: true
                spacing: 8
                model: entriesFilter.rows
                header: Item { height: 4 }
                footer: Item { height: 16 }
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Logs")
                ScrollBar.vertical: ScrollBar {}

                // Whether the newest entry was in view when the next one came.
                property bool wasAtTop: true
                delegate: LogCard {
                    x: 16
                    width: ListView.view.width - 32
                    level: model.level
                    levelName: model.levelName
                    levelColor: model.levelColor
                    module: model.module
                    timeText: model.timeText
                    message: model.message
                    onCopyRequested: LogsController.copy(model.copyText)
                }
            }
            Connections {
                target: entriesFilter
                function onRowsAboutToBeInserted() { list.wasAtTop = list.contentY <= list.originY + 1 }
                function onRowsInserted() { if (list.wasAtTop) keepNewest.restart() }
            }
            // The newest entry stays in view: back to the top 100 ms after it came, over 200 ms.
            Timer {
                id: keepNewest
                interval: 100
                onTriggered: panel.scrollToLatest(200)
            }
            NumberAnimation {
                id: scroll
                target: list
                property: "contentY"
                easing.type: Easing.OutCubic
            }

            // Empty state
            Column {
                objectName: "emptyLogs"
                anchors.centerIn: parent
                visible: entriesFilter.count === 0
                spacing: 12
                LineIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "article"
                    size: 56
                    color: Theme.textSecondary
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("No logs")
                    textFormat: Text.PlainText
                    font: Theme.titleMedium.font
                    color: Theme.textSecondary
                }
                Button {
                    objectName: "emptyClearFilterButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: entriesFilter.filtered
                    text: qsTr("Clear Filter")
                    font: Theme.bodyMedium.font
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: panel.clearFilter()
                    FocusRing { inset: -4; radius: 6 }
                }
            }

            RoundButton {
                id: latestButton
                objectName: "scrollToLatestButton"
                anchors { right: parent.right; bottom: parent.bottom; margins: 16 }
                visible: entriesFilter.count > 0
                width: 44; height: 44
                hoverEnabled: true
                Accessible.name: qsTr("Scroll to Latest Log")
                Accessible.onPressAction: clicked()
                onClicked: panel.scrollToLatest(300)
                FocusRing { inset: -4; radius: width / 2 + 4 }
                background: Rectangle {
                    radius: width / 2
                    color: Theme.primary
                    opacity: latestButton.pressed ? 0.8 : 1
                }
                contentItem: Item {
                    LineIcon {
                        anchors.centerIn: parent
                        name: "up"
                        color: Theme.textOnPrimary
                    }
                }
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Scroll to Latest Log")
                ToolTip.delay: 600
            }
        }
    }

    Dialog {
        id: clearDialog
        objectName: "clearLogsDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(360, panel.width - 48)
        modal: true
        title: qsTr("Clear Logs")
        font: Theme.bodyMedium.font
        Label {
            width: parent.width
            text: qsTr("Are you sure you want to clear all logs?")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium.font
        }
        footer: DialogButtonBox {
            Button {
                objectName: "clearCancelButton"
                text: qsTr("Cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                Accessible.name: text
                Accessible.onPressAction: clearDialog.reject()
                FocusRing { inset: -4; radius: 6 }
            }
            Button {
                objectName: "clearConfirmButton"
                text: qsTr("Confirm")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                Accessible.name: text
                Accessible.onPressAction: clearDialog.accept()
                FocusRing { inset: -4; radius: 6 }
            }
        }
        onAccepted: LogsController.clearLogs()
    }
}
