pragma Singleton
import QtQuick

// The design system: every colour, size and text style the screens use.
QtObject {
    readonly property color primary: "#05683E"
}
