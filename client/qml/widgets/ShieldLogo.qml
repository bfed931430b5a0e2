import QtQuick
import Zelvane

// The organisation's shield logo: the client's current logo (an asset, or a downloaded file),
// redrawn whenever it changes.
SvgAsset {
    path: Logo.logoPath
    description: qsTr("Zelvane Logo")
}
