// CDialogBox: a modal box drawn over the main window (the About box and the
// start-up message boxes), as a model: its texts, where it goes on a screen
// and when it is closed. Copies its texts; holds no screen.
#pragma once

#include <string>
#include <vector>

#include "display/menu.h"

// The maker's notice under the version in the About box.
extern const char kMakerNotice[];

class CDialogBox {
  public:
    enum class EIcon { kNone, kStop, kExclamation };

    // One box row: `text` at (x, y), screen cells.
    struct CRow {
        int x;
        int y;
        std::string text;
    };
    struct CLayout {
        int x = 0, y = 0, width = 0, height = 0;
        int captionX = 0;  // the caption stands in the top border
        std::vector<CRow> rows;
        CRow button;
    };

    // "\n" in `text` breaks lines.
    CDialogBox(std::string caption, EIcon icon, const std::string& text);

    // Captioned "Korvalis", with the stop or the exclamation marker.
    static CDialogBox MessageBox(const std::string& text, bool stopIcon);
    // "About Korvalis": the version text and the maker's notice.
    static CDialogBox AboutBox();

    const std::string& Caption() const { return caption_; }
    EIcon Icon() const { return icon_; }
    const std::vector<std::string>& Lines() const { return lines_; }
    bool IsClosed() const { return closed_; }

    // Enter or Esc takes the OK button; every key is used up while it is open.
    CKeyResult OnKey(const CKey& key);

    // Centred over the owner's area (ownerX, ownerY, ownerW, ownerH), then
    // moved up and left as far as needed to stay on a screen of screenW by
    // screenH; a box larger than the screen starts at its top left corner.
    CLayout Layout(int ownerX, int ownerY, int ownerW, int ownerH, int screenW, int screenH) const;

    static const char* Marker(EIcon icon);  // "(X)", "(!)" or ""

  private:
    std::string caption_;
    EIcon icon_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};
