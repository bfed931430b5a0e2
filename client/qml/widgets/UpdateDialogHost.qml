import QtQuick
import Zelvane

// Where the update dialogs open, above every screen: the update dialog, the "no updates" notice
// and the progress dialog, each shown while its model says it is open.
Item {
    UpdateDialog {}
    NoUpdateDialog {}
    UpdateProgressDialog {}
}
