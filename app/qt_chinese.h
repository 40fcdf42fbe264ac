#pragma once
// Qt's own texts (the standard buttons, "Show Details...", the file dialog)
// in Simplified Chinese, as the rest of the window.
class QCoreApplication;

// Installs Qt's Chinese translation on app: from the folder "translations"
// beside the executable (where the Windows release ships it) or else from
// Qt's own translations folder (Debian's qttranslations5-l10n). False when
// neither has it; Qt's texts then stay English.
bool installQtChinese(QCoreApplication* app);
