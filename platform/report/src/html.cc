// HTML export: one page-wide column per page, every value escaped, the
// logo, barcodes and QR codes inline as data: PNG.
#include "model.h"
#include "zel/platform/base64.h"

namespace zel::report::detail {

namespace {

// 72 points to the inch, 25.4 mm to the inch: about 2.83 points per millimetre.
constexpr double kPtPerMm = 72.0 / 25.4;

// Works on UTF-8 bytes. Those of a multi-byte character are all 128 or above, so they match no
// case and pass through whole.
std::string Escape(const QString& text) {
  std::string out;
  const QByteArray utf8 = text.toUtf8();
  out.reserve(utf8.size());
  for (char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\n': out += "<br>"; break;
      default:
        // The cast matters where char is signed: bytes from 128 up would be negative there and be
        // replaced by spaces.
        if (static_cast<unsigned char>(c) < 32) out += ' ';
        else out += c;
    }
  }
  return out;
}

// 226.77 points give "80.00mm". QString::number ignores the locale, so the decimal separator is
// the dot CSS needs.
std::string Mm(double points) { return QString::number(points / kPtPerMm, 'f', 2).toStdString() + "mm"; }

std::string StyleOf(const Style& s, const Template& tpl) {
  std::string css = "text-align:";
  css += s.align == Align::kCenter ? "center" : s.align == Align::kRight ? "right" : "left";
  if (s.bold) css += ";font-weight:bold";
  // Written only when it differs from the template's size, which the .pagina rule already sets for
  // the whole page.
  if (s.size > 0 && s.size != tpl.size) css += ";font-size:" + QString::number(s.size).toStdString() + "pt";
  return css;
}

std::string Png(const QImage& img) { return "data:image/png;base64," + EncodeBase64(PngOf(img).toStdString()); }

}  // namespace

std::string WriteHtml(const Filled& filled) {
  const Template& tpl = *filled.tpl;
  // A roll takes the template's paper width; A4 is fixed. With border-box the margin, written as
  // padding, lies inside this width.
  const std::string width = tpl.page == PageKind::kRoll ? Mm(tpl.width) : "210mm";
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Extrato do CF-e-SAT</title>\n<style>\n"
      "body{background:#eee;margin:0;padding:8px}\n"
      ".pagina{background:#fff;margin:0 auto 8px auto;box-sizing:border-box;width:" +
      width + ";padding:" + Mm(tpl.margin) + ";font-family:'" + Escape(tpl.font) +
      "',sans-serif;font-size:" + QString::number(tpl.size).toStdString() +
      "pt;line-height:1.2}\n"
      ".pagina p{margin:0;white-space:pre-wrap;overflow-wrap:anywhere}\n"
      ".pagina table{width:100%;border-collapse:collapse;table-layout:fixed}\n"
      ".pagina td{padding:0 1px;vertical-align:top;white-space:pre-wrap;overflow-wrap:anywhere}\n"
      ".pagina hr{border:0;border-top:1px solid #000;margin:2px 0}\n"
      ".pagina hr.tracejada{border-top-style:dashed}\n"
      ".pagina .figura{text-align:center}\n"
      "@media print{body{background:#fff;padding:0}.pagina{margin:0;page-break-after:always}}\n"
      "</style>\n</head>\n<body>\n<div class=\"pagina\">\n";
  // The header leaves the first page div open, so each block is appended inside the current page.
  for (const Block& b : filled.blocks) {
    switch (b.kind) {
      case NodeKind::kText: out += "<p style=\"" + StyleOf(b.style, tpl) + "\">" + Escape(b.text) + "</p>\n"; break;
      case NodeKind::kRow:
        out += "<table><tr>";
        for (const BlockCell& c : b.cells) {
          out += "<td style=\"" + StyleOf(c.style, tpl);
          // A cell without a percentage gets no width, and the fixed table layout shares the
          // remaining space among such cells.
          if (c.widthPercent > 0) out += ";width:" + QString::number(c.widthPercent).toStdString() + "%";
          out += "\">" + Escape(c.text) + "</td>";
        }
        out += "</tr></table>\n";
        break;
      case NodeKind::kRule: out += b.dashed ? "<hr class=\"tracejada\">\n" : "<hr>\n"; break;
      case NodeKind::kSpace: out += "<div style=\"height:" + Mm(b.height) + "\"></div>\n"; break;
      // Closes the current page and opens the next, so one div is open at any time and the closing
      // tag after the loop ends the last.
      case NodeKind::kPageBreak: out += "</div>\n<div class=\"pagina\">\n"; break;
      case NodeKind::kImage: {
        const std::string align = b.style.align == Align::kLeft    ? "left"
                                  : b.style.align == Align::kRight ? "right"
                                                                   : "center";
        out += "<div style=\"text-align:" + align + "\"><img alt=\"Logotipo\" src=\"" + Png(*b.image) + "\"";
        // Width 0 means the image's natural size; in both cases max-width keeps it within the
        // page.
        if (b.width > 0) out += " style=\"width:" + Mm(b.width) + ";max-width:100%\"";
        else out += " style=\"max-width:100%\"";
        out += "></div>\n";
        break;
      }
      case NodeKind::kBarcode:
        // Drawn at 2 pixels a module and 80 high, then stretched by CSS to the block's size;
        // pixelated scaling keeps the bar edges sharp. The alt text carries the encoded value.
        out += "<div class=\"figura\"><img alt=\"" + Escape(b.text) + "\" src=\"" + Png(BarcodeImage(b.bars, 2, 80)) +
               "\" style=\"width:" + (b.width > 0 ? Mm(b.width) : std::string("100%")) + ";height:" + Mm(b.height) +
               ";image-rendering:pixelated\"></div>\n";
        break;
      case NodeKind::kQrCode:
        // A QR code is square, so the width serves as the height too.
        out += "<div class=\"figura\"><img alt=\"QR Code\" src=\"" + Png(QrImage(b.qr, 4)) +
               "\" style=\"width:" + Mm(b.width) + ";height:" + Mm(b.width) + ";image-rendering:pixelated\"></div>\n";
        break;
      // Fill expands these two into their children and never emits them as blocks; they are listed
      // so that the switch names every kind.
      case NodeKind::kEach:
      case NodeKind::kIf: break;
    }
  }
  out += "</div>\n</body>\n</html>\n";
  return out;
}

}  // namespace zel::report::detail
