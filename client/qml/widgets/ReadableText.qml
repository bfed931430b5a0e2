import QtQuick

// A text whose content a screen reader reads: Qt 6.4 leaves a plain Text out of the
// accessibility tree, so texts that tell the state carry their content as their name.
Text {
    textFormat: Text.PlainText
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
