// Small pieces every window program needs: its own message boxes, the single-instance
// check at start, and "--screenshot FILE" (the window drawn into a PNG once it is shown).
#pragma once

#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <memory>
#include <string>
#include <vector>

#include "platform/instance.h"

class QLabel;
class QLayout;
class QWidget;

namespace qel::qtui {

// The body of a question dialog: the style's question icon beside the question and, under
// it, the detail label (a path the user may select), as the system's message boxes look.
QLayout* QuestionBody(QWidget* dialog, const QString& question, QLabel* detail);

// A message box with the program's title; the icon as the program asks. It appears over
// its parent's window, or in the middle of the screen while that window is not shown yet
// (a command-line start), and is wide enough for its title.
void Message(QWidget* parent, const QString& title, const QString& text, QMessageBox::Icon icon);
bool AskYesNo(QWidget* parent, const QString& title, const QString& text);

// The smallest screen every window must fit, in logical pixels.
inline constexpr int kSmallScreenWidth = 960;
inline constexpr int kSmallScreenHeight = 540;
// Room beside a title for the frame's icon and buttons, so the title is not cut short.
inline constexpr int kTitleRoom = 120;
// The title's width in the application font plus the frame's room.
int TitleMinimumWidth(const QWidget* window);
// Makes a dialog at least as wide as its title needs; call once its layout is complete.
void KeepTitleVisible(QWidget* dialog);
// What breaks the size rules: a minimum size larger than the small screen, a dialog
// narrower than its title needs. Empty when none.
QStringList SizeRuleBreaks(QWidget* window);

// Takes the program's instance lock. False when another instance holds it. A lock that
// cannot be had at all (no runtime folder) lets the program run, with a warning.
bool TakeInstanceLock(PlatInstanceLock& lock, const char* mutexName);

// What the desktop knows the program by: its desktop entry (NAME.desktop) and, for every
// window, its installed icon (`iconName` in the icon theme, else the copy inside the
// program).
void SetProgramIdentity(const QString& desktopName, const QString& iconName);
// The program's icon as SetProgramIdentity finds it.
QIcon ProgramIcon(const QString& iconName);
// An icon of the desktop's theme (a freedesktop name such as "edit-cut"), else the
// style's own.
QIcon ThemeIcon(const QString& themeName, QStyle::StandardPixmap fallback);
// The theme's "edit-cut", else a pair of scissors drawn here (no style has one of its own,
// and a bin would say Delete).
QIcon CutIcon();

// The user guide the Help menus open: beside an installed program, else the one in the
// source tree.
std::string HelpPagePath();

// "--screenshots DIR" taken out of a command line (into `folder`); the other arguments in
// their order.
std::vector<std::string> TakeScreenshotsOption(int argc, char** argv, std::string* folder);

// Draws the widget into a PNG file; false when it cannot be written.
bool SaveScreenshot(QWidget* widget, const QString& path);

}  // namespace qel::qtui

#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

namespace qel::qtui {

// Visible widgets inside `top` drawn smaller than their minimum size hint (cut-off texts),
// each as "objectName (class): size < hint".
QStringList CrampedWidgets(QWidget* top);

// "--screenshots DIR": each window of the list is shown, drawn into DIR/<name>.png, checked
// for cramped widgets and closed; then the application quits with 0 when all went well.
// The factories make the windows (a dialog is shown without waiting for it).
using ShotList = std::vector<std::pair<QString, std::function<QWidget*()>>>;
void TakeScreenshots(const QString& folder, ShotList shots);

}  // namespace qel::qtui
