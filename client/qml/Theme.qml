pragma Singleton
import QtQuick
import Zelvane

// The design system: every colour, size and text style the screens use. Screens never write a
// colour or a font size of their own.
QtObject {
    // Colours
    readonly property color primary: "#05683E"
    readonly property color secondary: "#6B7280"
    readonly property color tertiary: "#3B82F6"
    readonly property color error: "#EF4444"
    readonly property color success: "#33DB87"
    readonly property color surface: "#FFFFFF"
    readonly property color pageBackground: "#FCF6F1"
    readonly property color textPrimary: "#111827"
    readonly property color textOnPrimary: "#FFFFFF"
    readonly property color sidebar: "#313F51"
    readonly property color sidebarSelected: "#272D37"
    readonly property color inputBorder: "#E5E7EB"
    readonly property int inputBorderWidth: 1
    readonly property color inputBorderFocused: primary
    readonly property int inputBorderFocusedWidth: 2
    // The keyboard focus ring: at least 3:1 against the page, white, and both sidebar shades.
    readonly property color focusRing: "#3D89F8"
    readonly property int focusRingWidth: 2

    // Window frame
    readonly property int titleBarHeight: 40
    readonly property int logoAreaWidth: 120
    readonly property int windowButtonWidth: 46
    readonly property int windowButtonIconSize: 16
    readonly property color windowButtonHover: Qt.rgba(1, 1, 1, 0.1)
    readonly property color windowCloseHover: error

    // Logs and about screens: hover shades, card lines, secondary text, badge and emphasis fonts
    readonly property color hoverFaint: Qt.rgba(0, 0, 0, 0.05)
    readonly property color hoverStrong: Qt.rgba(0, 0, 0, 0.1)
    readonly property color divider: inputBorder
    readonly property color textSecondary: secondary
    readonly property int cardRadius: 12
    readonly property font badgeFont: Fonts.createFont(700, 11)
    readonly property font labelSmallBold: Fonts.createFont(700, 12)
    readonly property font bodyMediumBold: Fonts.createFont(700, 14)
    readonly property font bodyMediumItalic: Fonts.applyFamily(Qt.font({ pixelSize: 14, italic: true }))

    // Main screen sidebar: its right border, the current entry's accent and its box, the labels
    readonly property int sidebarWidth: 120
    readonly property int sidebarEntryHeight: 112
    readonly property color sidebarBorder: Qt.rgba(1, 1, 1, 0.12)
    readonly property color sidebarAccent: success
    readonly property color sidebarAccentSoft: "#D6F8E7"
    readonly property color sidebarText: "#FFFFFF"
    readonly property color dialogScrim: Qt.rgba(0, 0, 0, 0.4)

    // Motion
    readonly property int pageTransitionMs: 300

    // Text: the interface family (a CJK face, so Chinese is drawn in one) and the design
    // system's styles; a style's `font` carries family, weight and size, `lineHeight` its factor.
    readonly property string fontFamily: Fonts.family
    readonly property var displayLarge: Fonts.textStyle(Fonts.DisplayLarge)
    readonly property var headlineMedium: Fonts.textStyle(Fonts.HeadlineMedium)
    readonly property var titleMedium: Fonts.textStyle(Fonts.TitleMedium)
    readonly property var bodyMedium: Fonts.textStyle(Fonts.BodyMedium)
    readonly property var labelSmall: Fonts.textStyle(Fonts.LabelSmall)
}
