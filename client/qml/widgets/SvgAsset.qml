import QtQuick
import Zelvane

// A picture by path: "assets/..." is an application asset, anything else a file on disk; ".png"
// is a raster image, anything else SVG. One that cannot be loaded shows a red broken-image box of
// the same size. Decoded once per path and size.
Image {
    property string path
    property string description
    source: path.length > 0 ? "image://zelvane-image/" + encodeURIComponent(path) : ""
    sourceSize.width: width
    sourceSize.height: height
    fillMode: Image.PreserveAspectFit
    cache: true
    Accessible.role: Accessible.Graphic
    Accessible.name: description
}
