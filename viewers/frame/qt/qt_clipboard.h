// The system clipboard through Qt: the text is added beside the formats already there.
#pragma once

#include "viewers/frame/frame_view.h"

namespace zv::viewers {

class QtClipboard final : public ClipboardPort {
 public:
  bool SetUnicodeText(const std::u16string& text) override;
};

}  // namespace zv::viewers
