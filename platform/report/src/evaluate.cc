// Fills a template: walks it over the records, resolves placeholders and
// filters, and turns each element into a block for the writers.
#include "model.h"

namespace zel::report::detail {

namespace {

// Compares against the ASCII range, so other Unicode digits are refused. An empty text passes when
// n is 0, which is why Decimal tests for emptiness apart from this.
bool AllDigits(const QString& s, qsizetype n) {
  if (s.size() != n) return false;
  for (QChar c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "001.5" to "1"; "0" stays.
QString WithoutLeadingZeros(QString whole) {
  while (whole.size() > 1 && whole[0] == '0' && whole[1].isDigit()) whole.remove(0, 1);
  return whole;
}

// "1234.5" to "1.234,50" (places 2), "003.21" to "3,21"; text already holding
// a comma keeps its digits (places added, leading zeros dropped); text that
// is no plain decimal stays as it is.
QString Decimal(const QString& v, const QString& placesArg) {
  QString s = v.trimmed();
  // Without an argument places is -1, and neither padding loop below ever runs.
  const int places = placesArg.isEmpty() ? -1 : placesArg.toInt();
  if (s.isEmpty()) return v;
  if (s.contains(',')) {  // already Brazilian: only the places
    s = WithoutLeadingZeros(s);
    // Taken after the zeros are dropped, since that shifts the comma. With places 2, "1,5" has one
    // digit after it and becomes "1,50".
    const qsizetype comma = s.indexOf(',');
    while (s.size() - comma - 1 < places) s += '0';
    return s;
  }
  QString sign;
  if (s.startsWith('-')) {
    sign = "-";
    s.remove(0, 1);
  }
  const qsizetype dot = s.indexOf('.');
  QString whole = WithoutLeadingZeros(dot < 0 ? s : s.left(dot));
  QString frac = dot < 0 ? QString() : s.mid(dot + 1);
  // Only the first dot splits the number, so "1.234.5" leaves "234.5" as the fraction and fails
  // here. ".5" and "5." fail too; all of them go back untrimmed, as they came.
  if (whole.isEmpty() || !AllDigits(whole, whole.size()) || (!frac.isEmpty() && !AllDigits(frac, frac.size())) ||
      (dot >= 0 && frac.isEmpty()))
    return v;
  while (frac.size() < places) frac += '0';  // never cut: no digit of the document is lost
  QString grouped;
  // A dot goes in wherever a multiple of three digits remains: "1234567" gets one before index 1
  // (six left) and index 4 (three left), giving "1.234.567".
  for (qsizetype i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += '.';
    grouped += whole[i];
  }
  return sign + grouped + (frac.isEmpty() ? QString() : "," + frac);
}

// A decimal number, in either form ("0,00", "0.000", "-0", ",0"), whose
// digits are all zeros.
bool IsZero(const QString& v) {
  QString s = v.trimmed();
  if (s.startsWith('-') || s.startsWith('+')) s.remove(0, 1);
  // At least one digit is required, so an empty text, "-" or "," is not zero.
  bool digit = false;
  for (QChar c : s) {
    if (c == '0') digit = true;
    else if (c != '.' && c != ',') return false;
  }
  return digit;
}

// Each '#' takes the next character of v and anything else is copied: "12345678" with "#####-###"
// gives "12345-678". v must have at least as many characters as the mask has '#'; callers check
// the length with AllDigits first.
QString Mask(const QString& v, const char* mask) {
  QString out;
  qsizetype k = 0;
  for (const char* m = mask; *m; ++m) out += *m == '#' ? v[k++] : QChar(*m);
  return out;
}

// Recursive walk over the template nodes: Visit opens a scope per record and calls Walk for the
// children, and the other kinds append to blocks_ in document order. Meant for one walk, since
// Take moves the blocks out.
class Filler {
 public:
  Filler(const Template& tpl, const Data& data, std::shared_ptr<const QImage> logo)
      : tpl_(tpl), data_(data), logo_(std::move(logo)) {}

  void Walk(const std::vector<Node>& nodes) {
    for (const Node& n : nodes) Visit(n);
  }
  std::vector<Block> Take() { return std::move(blocks_); }

 private:
  [[noreturn]] void Bad(const Node& n, const QString& why) const {
    Fail(QString("Modelo de relatório, linha %1: %2.").arg(n.line).arg(why));
  }

  QString Resolve(const Node& n, const Segment& s) const {
    QString v;
    if (s.text.startsWith('$')) {
      // An unknown parameter gives an empty text, while an unknown field below is an error.
      if (const QString* p = data_.Param(s.field)) v = *p;
    } else {
      const QString& ds = s.dataset;
      const QString& field = s.field;
      const QString* found = nullptr;
      bool open = false;
      // Searches from the innermost record outwards. A bare field name goes on to outer records
      // until one has it; a qualified one stops at the nearest scope of that dataset, even if the
      // field is missing there. `open` remembers whether any scope matched, to choose between the
      // two messages.
      for (auto it = scope_.rbegin(); it != scope_.rend() && !found; ++it) {
        if (!ds.isEmpty() && it->first != ds) continue;
        open = true;
        found = it->second->Find(field);
        if (!found && ds.isEmpty()) continue;
        break;
      }
      if (!found) {
        if (!ds.isEmpty() && !open)
          Bad(n, QString("\"%1\" só pode ser usado dentro de <each dataset=\"%2\">").arg(s.text, ds));
        Bad(n, QString("o campo \"%1\" não existe").arg(s.text));
      }
      v = *found;
    }
    // Filters chain left to right, each on the result of the one before: "0.00" through decimal is
    // "0,00", and parens then turns that into an empty text.
    for (const Filter& f : s.filters) v = Apply(f, v);
    return v;
  }

  // A value that does not have the shape a filter expects falls through to the end and is returned
  // unchanged, spaces included.
  QString Apply(const Filter& f, const QString& v) const {
    const QString t = v.trimmed();
    if (f.name == "date") {
      // "20240131" and, on the next line, "2024-01-31" both become "31/01/2024".
      if (AllDigits(t, 8)) return t.mid(6, 2) + "/" + t.mid(4, 2) + "/" + t.left(4);
      if (t.size() == 10 && t[4] == '-' && t[7] == '-') return t.mid(8, 2) + "/" + t.mid(5, 2) + "/" + t.left(4);
    } else if (f.name == "time") {
      if (AllDigits(t, 6)) return t.left(2) + ":" + t.mid(2, 2) + ":" + t.mid(4, 2);
    } else if (f.name == "key") {
      QString out;
      for (qsizetype i = 0; i < t.size(); i += 4) out += (i ? " " : "") + t.mid(i, 4);
      return out;
    } else if (f.name == "cnpj" || (f.name == "doc" && t.size() == 14)) {
      if (AllDigits(t, 14)) return Mask(t, "##.###.###/####-##");
    } else if (f.name == "cpf" || f.name == "doc") {
      if (AllDigits(t, 11)) return Mask(t, "###.###.###-##");
    } else if (f.name == "cep") {
      if (AllDigits(t, 8)) return Mask(t, "#####-###");
    } else if (f.name == "decimal") {
      return Decimal(v, f.arg);
    } else if (f.name == "map") {
      // at() throws std::out_of_range for a map name the template lacks. A value missing from the
      // map itself is shown as it is.
      const auto& m = tpl_.maps.at(f.arg);
      auto it = m.find(t);
      return it == m.end() ? v : *it;
    } else if (f.name == "parens") {
      // An amount of zero is no estimate to show.
      return t.isEmpty() || IsZero(t) ? QString() : "(" + t + ")";
    } else if (f.name == "upper") {
      return v.toUpper();
    }
    return v;
  }

  QString Eval(const Node& n, const Expr& e) const {
    QString out;
    for (const Segment& s : e) out += s.literal ? s.text : Resolve(n, s);
    if (out.contains('\r')) {
      // CRLF must go first; replacing the lone '\r' before it would turn each CRLF into two line
      // breaks.
      out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
      out.replace('\r', '\n');
    }
    return out;
  }

  bool Holds(const Node& n) const {
    const QString v = Eval(n, n.text);
    // Equality compares the text exactly, without trimming. kZero and kNotZero are not opposites:
    // both are false for an empty value.
    switch (n.cond) {
      case CondKind::kNotEmpty: return !v.trimmed().isEmpty();
      case CondKind::kEmpty: return v.trimmed().isEmpty();
      case CondKind::kEquals: return v == n.operand;
      case CondKind::kNotEquals: return v != n.operand;
      case CondKind::kZero: return IsZero(v);
      case CondKind::kNotZero: return !v.trimmed().isEmpty() && !IsZero(v);
    }
    return false;
  }

  // Details of the open records come first, innermost outwards, then the top-level tables, so a
  // detail hides a top-level table of the same name. Null when none matches.
  const Table* FindTable(const QString& name) const {
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
      if (const Table* t = it->second->Detail(name)) return t;
    for (const Table& t : data_.tables)
      if (t.name == name) return &t;
    return nullptr;
  }

  void Visit(const Node& n) {
    Block b;
    b.kind = n.kind;
    b.style = n.style;
    b.height = n.height;
    b.width = n.width;
    switch (n.kind) {
      case NodeKind::kEach: {
        const Table* t = FindTable(n.dataset);
        if (!t) Bad(n, QString("o conjunto de dados \"%1\" não existe").arg(n.dataset));
        bool first = true;
        for (const Record& r : t->rows) {
          // The break goes between records: three records give two breaks, and an empty table
          // gives no block at all.
          if (n.pageBreak && !first) {
            Block pb;
            pb.kind = NodeKind::kPageBreak;
            blocks_.push_back(std::move(pb));
          }
          first = false;
          // The children resolve their fields against this record, so it must be on the stack
          // before Walk and off it before the next record.
          scope_.emplace_back(n.dataset, &r);
          Walk(n.children);
          scope_.pop_back();
        }
        return;
      }
      case NodeKind::kIf:
        if (Holds(n)) Walk(n.children);
        return;
      case NodeKind::kText: b.text = Eval(n, n.text); break;
      case NodeKind::kRow:
        for (const Cell& c : n.cells) b.cells.push_back({c.widthPercent, c.style, Eval(n, c.text)});
        break;
      case NodeKind::kRule: b.dashed = n.dashed; break;
      case NodeKind::kSpace:
      case NodeKind::kPageBreak: break;
      case NodeKind::kImage:
        // Without a logo no block is made, so writers can dereference the image of every kImage
        // block.
        if (!logo_) return;
        b.image = logo_;
        break;
      case NodeKind::kBarcode:
        b.text = Eval(n, n.text).trimmed();
        // An empty value leaves the code out altogether, and the encoder is never called with an
        // empty text.
        if (b.text.isEmpty()) return;
        b.bars = EncodeCode128(b.text);
        break;
      case NodeKind::kQrCode:
        b.text = Eval(n, n.text).trimmed();
        if (b.text.isEmpty()) return;
        b.qr = EncodeQr(b.text);
        break;
    }
    blocks_.push_back(std::move(b));
  }

  // Held by reference, like the data, so both must outlive the Filler.
  const Template& tpl_;
  const Data& data_;
  std::shared_ptr<const QImage> logo_;
  // Open kEach records, outermost first, each with its dataset name; the pointers lead into data_.
  std::vector<std::pair<QString, const Record*>> scope_;
  std::vector<Block> blocks_;
};

}  // namespace

// The result points to tpl instead of copying it, so the template must live as long as the Filled
// is used.
Filled Fill(const Template& tpl, const Data& data, std::shared_ptr<const QImage> logo) {
  Filler f(tpl, data, std::move(logo));
  f.Walk(tpl.body);
  return {&tpl, f.Take()};
}

}  // namespace zel::report::detail
