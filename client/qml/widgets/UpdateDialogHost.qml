import QtQuick

// Where the update dialogs open, above every screen.
Item {
}
