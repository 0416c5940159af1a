// The template reader. Templates are XML read by the suite's one reader of
// outside XML: a template that carries a DOCTYPE is refused, so no entity can
// expand. Elements and attributes are checked here, so a bad template fails
// before any page is drawn and the message names its line.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <QRegularExpression>

#include <memory>
#include <optional>
#include <set>

#include "model.h"
#include "zel/platform/exception.h"
#include "zel/platform/xml.h"

namespace zel::report::detail {

// Converts the message to UTF-8 and throws, so control does not come back to the caller. Bad is
// declared noreturn on the strength of this: if Fail ever returned, Bad would run off its end,
// which is undefined behaviour.
void Fail(const QString& message) { throw EOleException(message.toStdString()); }

namespace {

// libxml2 leaves a null pointer where a node has no content. That becomes a null QString, which
// isEmpty() treats like "".
QString Str(const xmlChar* s) { return s ? QString::fromUtf8(reinterpret_cast<const char*>(s)) : QString(); }

// Parse refuses a filter name outside this set. Of the filter arguments, those of map and decimal
// are checked here too.
const std::set<QString> kFilters = {"date", "time",    "key", "cnpj",   "cpf",  "doc",
                                    "cep",  "decimal", "map", "parens", "upper"};
// A plain newline could not serve, since Collapse folds newlines from the template's layout into
// spaces. Parse turns this mark into '\n' in literal text, and map entries turn it into a space.
const QChar kBreak = QChar::LineSeparator;  // <br/> until the text is final

// Serves one document. maps_ points into the Template that Read is building, so Block and Parse
// depend on Read having set it first.
class Reader {
 public:
  explicit Reader(const std::string& name) : name_(QString::fromStdString(name)) {}

  Template Read(xmlNode* root) {
    if (Name(root) != "report") Bad(root, "o elemento raiz deve ser <report>");
    Template t;
    CheckAttrs(root, {"page", "width", "margin", "font", "size"});
    const QString page = Attr(root, "page", "roll");
    if (page == "roll") {
      t.page = PageKind::kRoll;
      // Lengths are held in points: the default 80mm becomes 80 * 72 / 25.4, about 226.8.
      t.width = Length(root, "width", "80mm");
      t.margin = Length(root, "margin", "3mm");
    } else if (page == "a4") {
      t.page = PageKind::kA4;
      if (Has(root, "width")) Bad(root, "a página A4 tem largura fixa");
      t.width = 210 * kMm;
      t.margin = Length(root, "margin", "15mm");
    } else {
      Bad(root, "page deve ser \"roll\" ou \"a4\"");
    }
    // The margin counts on both sides. The default roll leaves 80 - 2 * 3 = 74mm; with that margin
    // a roll narrower than 26mm is refused.
    if (t.width - 2 * t.margin < 20 * kMm) Bad(root, "a largura útil da página é pequena demais");
    t.font = Attr(root, "font", "DejaVu Sans");
    t.size = Number(root, "size", "8");
    if (t.size < 4 || t.size > 72) Bad(root, "size deve estar entre 4 e 72");
    // Maps first, so filters can be checked against them.
    for (xmlNode* n = root->children; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE || Name(n) != "map") continue;
      CheckAttrs(n, {"name"});
      const QString name = Attr(n, "name", "");
      if (name.isEmpty()) Bad(n, "<map> precisa de name");
      // Two <map> elements with the same name fill one table. Within it a repeated code replaces
      // the earlier text, because insert overwrites.
      QHash<QString, QString>& m = t.maps[name];
      for (xmlNode* e = n->children; e; e = e->next) {
        if (e->type == XML_COMMENT_NODE || IsBlank(e)) continue;
        if (e->type != XML_ELEMENT_NODE || Name(e) != "entry") Bad(e, "<map> só aceita <entry>");
        CheckAttrs(e, {"code"});
        // An entry without code is stored under the empty key. Collapse has already removed the
        // blanks around a break, so "a <br/> b" ends as "a b" with a single space.
        m.insert(Attr(e, "code", ""), Collapse(Content(e)).replace(kBreak, ' '));
      }
    }
    // Must be set before the body is read: Parse dereferences it for every map filter.
    maps_ = &t.maps;
    // Maps are skipped here because Block would refuse them as unknown elements. That is also what
    // happens to a <map> nested deeper than the root. Since maps have their own pass, one may be
    // declared after the text that uses it.
    for (xmlNode* n = root->children; n; n = n->next) {
      if (n->type == XML_ELEMENT_NODE && Name(n) == "map") continue;
      if (auto node = Block(n)) t.body.push_back(std::move(*node));
    }
    return t;
  }

 private:
  static constexpr double kMm = 72.0 / 25.4;

  [[noreturn]] void Bad(xmlNode* n, const QString& why) const {
    Fail(
        QString("Modelo de relatório \"%1\" inválido, linha %2: %3.").arg(name_).arg(n ? xmlGetLineNo(n) : 0).arg(why));
  }
  static QString Name(xmlNode* n) { return Str(n->name); }
  // The parser keeps indentation as text nodes, so the loops over children need this to step over
  // it. trimmed() also strips Unicode spaces such as the no-break space, which Collapse would keep
  // inside a text.
  static bool IsBlank(xmlNode* n) {
    return (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && Str(n->content).trimmed().isEmpty();
  }
  static bool Has(xmlNode* n, const char* a) { return xmlHasProp(n, reinterpret_cast<const xmlChar*>(a)) != nullptr; }
  // The default covers an absent attribute only. One that is present but empty returns "", so
  // page="" is refused rather than read as "roll". xmlGetProp returns a copy that the caller must
  // release with xmlFree.
  static QString Attr(xmlNode* n, const char* a, const QString& def) {
    if (!Has(n, a)) return def;
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(a));
    QString s = Str(v);
    xmlFree(v);
    return s;
  }
  // Makes a misspelt attribute an error instead of a silently ignored setting. Each element's
  // branch in Block passes its own list, so a new attribute must be added there as well as read.
  void CheckAttrs(xmlNode* n, std::initializer_list<const char*> allowed) const {
    for (xmlAttr* a = n->properties; a; a = a->next) {
      bool ok = false;
      for (const char* name : allowed) ok = ok || Str(a->name) == name;
      if (!ok) Bad(n, QString("atributo \"%1\" desconhecido em <%2>").arg(Str(a->name), Name(n)));
    }
  }
  double Number(xmlNode* n, const char* a, const QString& def) const {
    bool ok = false;
    const double v = Attr(n, a, def).toDouble(&ok);
    if (!ok || v < 0) Bad(n, QString("%1 deve ser um número").arg(a));
    return v;
  }
  // "12mm", "10pt" or "10" (points).
  double Length(xmlNode* n, const char* a, const QString& def) const {
    QString v = Attr(n, a, def).trimmed();
    double unit = 1;
    if (v.endsWith("mm")) {
      unit = kMm;
      v.chop(2);
    } else if (v.endsWith("pt")) {
      v.chop(2);
    }
    bool ok = false;
    const double x = v.toDouble(&ok);
    // The upper limit applies to the number as written, before the unit: 5000mm passes, 5001pt
    // does not.
    if (!ok || x < 0 || x > 5000) Bad(n, QString("%1 deve ser uma medida (mm ou pt)").arg(a));
    return x * unit;
  }
  // Attributes that are absent keep the value from base, which is how a cell inherits from its
  // row. An empty align or bold also counts as absent, but an empty size is refused.
  Style ReadStyle(xmlNode* n, const Style& base = {}) const {
    Style s = base;
    const QString align = Attr(n, "align", "");
    if (align == "left") s.align = Align::kLeft;
    else if (align == "center") s.align = Align::kCenter;
    else if (align == "right") s.align = Align::kRight;
    else if (!align.isEmpty()) Bad(n, "align deve ser left, center ou right");
    const QString bold = Attr(n, "bold", "");
    if (bold == "true") s.bold = true;
    else if (bold == "false") s.bold = false;
    else if (!bold.isEmpty()) Bad(n, "bold deve ser true ou false");
    if (Has(n, "size")) {
      s.size = Number(n, "size", "0");
      if (s.size < 4 || s.size > 72) Bad(n, "size deve estar entre 4 e 72");
    }
    return s;
  }

  // Text of an element: its text nodes with <br/> as a break; nothing else inside.
  QString Content(xmlNode* n) const {
    // A <br> carrying attributes or content is refused like any other element, while comments are
    // dropped and the text on either side is joined.
    QString out;
    for (xmlNode* c = n->children; c; c = c->next) {
      if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) out += Str(c->content);
      else if (c->type == XML_ELEMENT_NODE && Name(c) == "br" && !c->children && !c->properties) out += kBreak;
      else if (c->type != XML_COMMENT_NODE) Bad(c, QString("<%1> só aceita texto e <br/>").arg(Name(n)));
    }
    return out;
  }
  // Runs of blanks in the template become one space; blanks at the ends and
  // around a break go.
  static QString Collapse(const QString& raw) {
    QString s;
    bool space = false;
    for (QChar c : raw) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        space = true;
        continue;
      }
      // A space is written only once an ordinary character follows it, so trailing blanks vanish.
      // "  a \n b <br/> c " becomes "a b", the break, then "c". Consecutive breaks are all kept.
      if (space && !s.isEmpty() && s.back() != kBreak && c != kBreak) s += ' ';
      space = false;
      s += c;
    }
    return s;
  }

  // Splits text into literal and reference segments, in order. "Total: {v.total|decimal:2}" gives
  // the literal "Total: ", then a reference with dataset "v", field "total" and the filter decimal
  // with argument "2". Doubled braces stand for one literal brace.
  Expr Parse(xmlNode* n, const QString& text) const {
    static const QRegularExpression kRef(R"(^(\$[A-Za-z0-9_]+|[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)?)$)");
    Expr e;
    QString lit;
    // Skips an empty literal, so adjacent references such as "{a}{b}" yield two segments with
    // nothing between them.
    auto flush = [&] {
      if (!lit.isEmpty()) e.push_back({true, lit, {}, {}, {}});
      lit.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
      const QChar c = text[i];
      // The brace that closes a reference is consumed further down, so one met here lies outside
      // any reference and must be doubled.
      if (c == '}') {
        if (i + 1 < text.size() && text[i + 1] == '}') {
          lit += '}';
          ++i;
          continue;
        }
        Bad(n, "\"}\" sem \"{\" (use \"}}\" para o caractere)");
      }
      if (c != '{') {
        lit += c == kBreak ? QChar('\n') : c;
        continue;
      }
      if (i + 1 < text.size() && text[i + 1] == '{') {
        lit += '{';
        ++i;
        continue;
      }
      // The first closing brace ends the reference and every '|' separates filters, so a filter
      // argument can contain neither character.
      const qsizetype end = text.indexOf('}', i);
      if (end < 0) Bad(n, "\"{\" sem \"}\"");
      const QStringList parts = text.mid(i + 1, end - i - 1).split('|');
      Segment s{false, parts[0].trimmed(), {}, {}, {}};
      if (!kRef.match(s.text).hasMatch()) Bad(n, QString("referência inválida \"%1\"").arg(s.text));
      // A "$" name is stored in field without its "$" and with no dataset; text keeps the full
      // spelling. A plain name without a dot also leaves dataset empty.
      if (s.text.startsWith('$')) {
        s.field = s.text.mid(1);
      } else {
        const qsizetype dot = s.text.indexOf('.');
        if (dot >= 0) s.dataset = s.text.left(dot);
        s.field = dot < 0 ? s.text : s.text.mid(dot + 1);
      }
      for (qsizetype k = 1; k < parts.size(); ++k) {
        const QString f = parts[k].trimmed();
        const qsizetype colon = f.indexOf(':');
        // Only the first colon splits, so "date:HH:mm" gives the name "date" and the argument
        // "HH:mm". Blanks right after the colon stay in the argument.
        Filter filter{colon < 0 ? f : f.left(colon), colon < 0 ? QString() : f.mid(colon + 1)};
        if (!kFilters.count(filter.name)) Bad(n, QString("filtro desconhecido \"%1\"").arg(filter.name));
        if (filter.name == "map" && !maps_->count(filter.arg))
          Bad(n, QString("mapa \"%1\" não declarado").arg(filter.arg));
        // "decimal" with no argument is accepted and stored with an empty one.
        if (filter.name == "decimal" && !filter.arg.isEmpty()) {
          bool ok = false;
          const int places = filter.arg.toInt(&ok);
          if (!ok || places < 0 || places > 10) Bad(n, "decimal aceita de 0 a 10 casas");
        }
        s.filters.push_back(filter);
      }
      // The pending literal must go in before the reference to keep the reading order. Setting i
      // to the closing brace lets the loop's increment step past it.
      flush();
      e.push_back(std::move(s));
      i = end;
    }
    flush();
    return e;
  }
  // The attribute must be present but may be empty, which gives an expression with no segments.
  // Its text skips Collapse, so repeated spaces are kept.
  Expr AttrExpr(xmlNode* n, const char* a) const {
    if (!Has(n, a)) Bad(n, QString("<%1> precisa de %2").arg(Name(n), a));
    return Parse(n, Attr(n, a, ""));
  }

  // Turns one child into a node, or into nothing for comments and blanks; whatever it does not
  // recognise throws. For <each> and <if> it calls itself on the children, so the tree keeps the
  // template's order.
  std::optional<Node> Block(xmlNode* n) const {
    if (n->type == XML_COMMENT_NODE || IsBlank(n)) return std::nullopt;
    if (n->type != XML_ELEMENT_NODE) Bad(n, "texto solto fora de <text> ou <cell>");
    Node node;
    node.line = static_cast<int>(xmlGetLineNo(n));
    const QString name = Name(n);
    if (name == "text") {
      CheckAttrs(n, {"align", "bold", "size"});
      node.kind = NodeKind::kText;
      node.style = ReadStyle(n);
      node.text = Parse(n, Collapse(Content(n)));
    } else if (name == "row") {
      CheckAttrs(n, {"align", "bold", "size"});
      node.kind = NodeKind::kRow;
      node.style = ReadStyle(n);
      double total = 0;
      for (xmlNode* c = n->children; c; c = c->next) {
        if (c->type == XML_COMMENT_NODE || IsBlank(c)) continue;
        if (c->type != XML_ELEMENT_NODE || Name(c) != "cell") Bad(c, "<row> só aceita <cell>");
        CheckAttrs(c, {"width", "align", "bold", "size"});
        Cell cell;
        cell.style = ReadStyle(c, node.style);
        // A cell without width keeps the initial widthPercent and adds nothing to the total, so it
        // can sit beside cells that add up to 100%.
        QString w = Attr(c, "width", "").trimmed();
        if (!w.isEmpty()) {
          if (!w.endsWith('%')) Bad(c, "width de <cell> é em % (ex.: 25%)");
          w.chop(1);
          bool ok = false;
          cell.widthPercent = w.toDouble(&ok);
          if (!ok || cell.widthPercent <= 0 || cell.widthPercent > 100)
            Bad(c, "width de <cell> deve ficar entre 0% e 100%");
          total += cell.widthPercent;
        }
        cell.text = Parse(c, Collapse(Content(c)));
        node.cells.push_back(std::move(cell));
      }
      if (node.cells.empty()) Bad(n, "<row> sem <cell>");
      // The small slack absorbs binary rounding when decimal widths add up to 100; a total of
      // 100.01 is still refused.
      if (total > 100.001) Bad(n, "as larguras das células passam de 100%");
    } else if (name == "rule") {
      CheckAttrs(n, {"style"});
      node.kind = NodeKind::kRule;
      const QString st = Attr(n, "style", "solid");
      if (st != "solid" && st != "dashed") Bad(n, "style deve ser solid ou dashed");
      node.dashed = st == "dashed";
    } else if (name == "space") {
      CheckAttrs(n, {"height"});
      node.kind = NodeKind::kSpace;
      node.height = Length(n, "height", "2mm");
    } else if (name == "page-break") {
      CheckAttrs(n, {});
      node.kind = NodeKind::kPageBreak;
    } else if (name == "image") {
      CheckAttrs(n, {"src", "width", "align"});
      node.kind = NodeKind::kImage;
      // The empty default fails this test as well, so src is mandatory.
      if (Attr(n, "src", "") != "logo") Bad(n, "<image> só aceita src=\"logo\"");
      node.width = Length(n, "width", "0");
      // Images start centred, unlike the other elements, and align can override that. CheckAttrs
      // has already ruled out bold and size.
      node.style = ReadStyle(n, Style{Align::kCenter});
    } else if (name == "barcode") {
      CheckAttrs(n, {"value", "height", "width"});
      node.kind = NodeKind::kBarcode;
      node.text = AttrExpr(n, "value");
      node.height = Length(n, "height", "12mm");
      node.width = Length(n, "width", "0");
    } else if (name == "qrcode") {
      CheckAttrs(n, {"value", "size"});
      node.kind = NodeKind::kQrCode;
      node.text = AttrExpr(n, "value");
      // The symbol's size is stored in width; height is not set for this kind.
      node.width = Length(n, "size", "35mm");
    } else if (name == "each" || name == "if") {
      if (name == "each") {
        CheckAttrs(n, {"dataset", "break"});
        node.kind = NodeKind::kEach;
        node.dataset = Attr(n, "dataset", "");
        if (node.dataset.isEmpty()) Bad(n, "<each> precisa de dataset");
        const QString br = Attr(n, "break", "");
        if (br != "" && br != "page") Bad(n, "break só aceita \"page\"");
        node.pageBreak = br == "page";
      } else {
        CheckAttrs(n, {"value", "equals", "not-equals", "empty", "zero"});
        node.kind = NodeKind::kIf;
        node.text = AttrExpr(n, "value");
        // Each Has adds 0 or 1. With no test at all, cond keeps the value Node starts with.
        const int tests = Has(n, "equals") + Has(n, "not-equals") + Has(n, "empty") + Has(n, "zero");
        if (tests > 1) Bad(n, "<if> aceita um só de equals, not-equals, empty e zero");
        if (Has(n, "equals")) {
          node.cond = CondKind::kEquals;
          // The operand is kept as plain text and does not pass through Parse, so braces in it are
          // ordinary characters. Testing with Has rather than for emptiness lets equals="" compare
          // with an empty value.
          node.operand = Attr(n, "equals", "");
        } else if (Has(n, "not-equals")) {
          node.cond = CondKind::kNotEquals;
          node.operand = Attr(n, "not-equals", "");
        } else if (Has(n, "empty")) {
          const QString v = Attr(n, "empty", "");
          if (v != "true" && v != "false") Bad(n, "empty deve ser true ou false");
          node.cond = v == "true" ? CondKind::kEmpty : CondKind::kNotEmpty;
        } else if (Has(n, "zero")) {
          const QString v = Attr(n, "zero", "");
          if (v != "true" && v != "false") Bad(n, "zero deve ser true ou false");
          node.cond = v == "true" ? CondKind::kZero : CondKind::kNotZero;
        }
      }
      // Bounds the recursion: 32 nested <each> and <if> levels are accepted and the 33rd is
      // refused. Both kinds share the count. On an error the count is not restored, which does no
      // harm because the exception ends this Reader's work.
      if (++depth_ > 32) Bad(n, "aninhamento profundo demais");
      for (xmlNode* c = n->children; c; c = c->next)
        if (auto child = Block(c)) node.children.push_back(std::move(*child));
      --depth_;
    } else {
      Bad(n, QString("elemento <%1> desconhecido").arg(name));
    }
    return node;
  }

  QString name_;
  // Borrowed from Read's Template, and null until the maps have been read.
  const std::map<QString, QHash<QString, QString>>* maps_ = nullptr;
  // Mutable because Block is const yet has to count its nesting.
  mutable int depth_ = 0;
};

}  // namespace

// The size limit is tested before parsing, and exactly 16 MiB still passes. The libxml2 tree is
// freed on return; the Template can outlive it because its strings are copies.
Template ParseTemplate(const std::string& xml, const std::string& name) {
  const QString qname = QString::fromStdString(name);
  if (xml.size() > 16 * 1024 * 1024) Fail(QString("Modelo de relatório \"%1\" grande demais.").arg(qname));
  xml::ParseOptions options;
  // Delivers CDATA sections as ordinary text nodes.
  options.libxml = XML_PARSE_NOCDATA;
  options.refuseDoctype = true;
  options.encoding = "UTF-8";
  xml::DocPtr doc;
  try {
    doc = xml::ParseXml(xml, options);
  } catch (const xml::ParseError& e) {
    if (e.Doctype()) Fail(QString("Modelo de relatório \"%1\" inválido: DOCTYPE não é aceito.").arg(qname));
    // libxml2's first message, in Portuguese.
    Fail(QString("Modelo de relatório \"%1\" inválido, linha %2: %3.")
             .arg(qname)
             .arg(e.Line())
             .arg(QString::fromStdString(xml::PortugueseReason(e))));
  }
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) Fail(QString("Modelo de relatório \"%1\" vazio.").arg(qname));
  return Reader(name).Read(root);
}

}  // namespace zel::report::detail
