/*
 * Computes where the text dialog's parts go for a given client size. The prompt's height comes
 * from a byte-count estimate of its wrapped lines. The body takes the height left above the
 * fixed-size tool row. The two buttons sit at the right, vertically centred on that row.
 */
#include "ui/dialog/text_dialog_layout.h"

#include <algorithm>

#include "text/text_primitives.h"

namespace qj {

int effective_margin(int margin) { return margin > 0 ? margin : k_default_margin; }

int prompt_height(std::string_view prompt, int client_width, int margin)
{
    const int m = effective_margin(margin);
    // A prompt area narrower than one character still holds one per line.
    const long per_line = std::max(1, (client_width - 2 * m) / k_prompt_char_width);
    long lines = 0;
    for (const std::string& line : split_at(prompt, "\r\n"))
        lines += std::max(1L, (static_cast<long>(line.size()) + per_line - 1) / per_line);
    // The product is capped so that a huge prompt cannot overflow the int height.
    return static_cast<int>(std::min<long>(lines * k_prompt_line_height, 1 << 24));
}

TextDialogGeometry text_dialog_geometry(std::string_view prompt, QSize client, int margin)
{
    const int m = effective_margin(margin);
    const int width = std::max(0, client.width() - 2 * m);
    TextDialogGeometry g;
    g.prompt = QRect(m, m, width, prompt_height(prompt, client.width(), m));
    const int body_top = g.prompt.top() + g.prompt.height() + m;
    g.body = QRect(m, body_top, width, std::max(0, client.height() - body_top - k_tool_row_size.height()));
    g.tool_row = QRect(QPoint(m, body_top + g.body.height()), k_tool_row_size);
    const int button_top = g.tool_row.top() + k_tool_row_size.height() / 2 - k_button_size.height() / 2;
    g.cancel = QRect(QPoint(client.width() - m - k_button_size.width(), button_top), k_button_size);
    g.accept = QRect(QPoint(g.cancel.left() - k_button_size.width(), button_top), k_button_size);
    return g;
}

} // namespace qj
