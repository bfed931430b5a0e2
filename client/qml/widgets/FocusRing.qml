import QtQuick
import Zelvane

// The keyboard focus ring: Theme.focusRingWidth in Theme.focusRing around its parent while the
// parent holds a focus that came from the keyboard. A Control says so itself (visualFocus: Tab,
// Backtab or a shortcut, never a click). A plain item takes the focus only by Tab, so it counts
// from gaining the focus until its pointer area is pressed (`pressed`): a click hides the ring.
// `inset`: how far inside the parent's edge the ring lies; negative values draw it outside, with
// the page's background between (for filled buttons, whose own colour gives no contrast).
Rectangle {
    id: ring
    objectName: "focusRing"
    property bool pressed: false
    property real inset: 0
    property bool pointerUsed: false
    readonly property bool isControl: parent !== null && typeof parent.visualFocus === "boolean"

    anchors.fill: parent
    anchors.margins: inset
    z: 100
    visible: parent !== null && (isControl ? parent.visualFocus : parent.activeFocus && !pointerUsed)
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.focusRing

    onPressedChanged: if (pressed) pointerUsed = true
    Connections {
        target: ring.parent
        function onActiveFocusChanged() { ring.pointerUsed = false }
    }
}
