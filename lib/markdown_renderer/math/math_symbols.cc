/*
 * Maps command names and typed characters to the codepoint and atom class a formula sets them
 * with, and answers the parser's lookups for symbols, named functions, negations and delimiters.
 * kSymbols and kFunctions are constexpr arrays. findSymbolCommand, findFunction and
 * classifyCharacter each build a hash index over one of them once, on their first call, and return
 * pointers into the arrays or copies of their rows, so no setup call is needed. The negation and
 * delimiter lookups keep their own small static maps keyed by name. Table order matters where
 * several names share a codepoint, because the codepoint index keeps only the first such row.
 */
#include "lib/markdown_renderer/math/math_symbols.h"

#include <string>
#include <unordered_map>

namespace corvelo::math {
namespace {

using C = AtomClass;

// One row of kSymbols. The name is a string_view on a literal, which lets the whole array be
// constexpr and lets the indexes below use it as a key.
struct NamedSymbol {
  std::string_view name;
  SymbolInfo info;
};

// Rows are grouped by kind, but their order also decides classifyCharacter's answer for a
// codepoint that several names share. A typed 0x2016 takes Ord from the "|" row, which comes
// before lVert (Open) and rVert (Close). A typed 0x25B3 takes Bin from bigtriangleup, not Ord from
// triangle. Rows below 0x80, such as lt and gt, are never looked up there.
constexpr NamedSymbol kSymbols[] = {
    // Greek: lower case letters become italic through the default alphabet.
    {"alpha", {0x3B1, C::Ord}},
    {"beta", {0x3B2, C::Ord}},
    {"gamma", {0x3B3, C::Ord}},
    {"delta", {0x3B4, C::Ord}},
    {"epsilon", {0x3F5, C::Ord}},
    {"varepsilon", {0x3B5, C::Ord}},
    {"zeta", {0x3B6, C::Ord}},
    {"eta", {0x3B7, C::Ord}},
    {"theta", {0x3B8, C::Ord}},
    {"vartheta", {0x3D1, C::Ord}},
    {"iota", {0x3B9, C::Ord}},
    {"kappa", {0x3BA, C::Ord}},
    {"varkappa", {0x3F0, C::Ord}},
    {"lambda", {0x3BB, C::Ord}},
    {"mu", {0x3BC, C::Ord}},
    {"nu", {0x3BD, C::Ord}},
    {"xi", {0x3BE, C::Ord}},
    {"omicron", {0x3BF, C::Ord}},
    {"pi", {0x3C0, C::Ord}},
    {"varpi", {0x3D6, C::Ord}},
    {"rho", {0x3C1, C::Ord}},
    {"varrho", {0x3F1, C::Ord}},
    {"sigma", {0x3C3, C::Ord}},
    {"varsigma", {0x3C2, C::Ord}},
    {"tau", {0x3C4, C::Ord}},
    {"upsilon", {0x3C5, C::Ord}},
    {"phi", {0x3D5, C::Ord}},
    {"varphi", {0x3C6, C::Ord}},
    {"chi", {0x3C7, C::Ord}},
    {"psi", {0x3C8, C::Ord}},
    {"omega", {0x3C9, C::Ord}},
    {"Gamma", {0x393, C::Ord}},
    {"Delta", {0x394, C::Ord}},
    {"Theta", {0x398, C::Ord}},
    {"Lambda", {0x39B, C::Ord}},
    {"Xi", {0x39E, C::Ord}},
    {"Pi", {0x3A0, C::Ord}},
    {"Sigma", {0x3A3, C::Ord}},
    {"Upsilon", {0x3A5, C::Ord}},
    {"Phi", {0x3A6, C::Ord}},
    {"Psi", {0x3A8, C::Ord}},
    {"Omega", {0x3A9, C::Ord}},
    // Binary operators.
    {"pm", {0xB1, C::Bin}},
    {"mp", {0x2213, C::Bin}},
    {"times", {0xD7, C::Bin}},
    {"div", {0xF7, C::Bin}},
    {"cdot", {0x22C5, C::Bin}},
    {"ast", {0x2217, C::Bin}},
    {"star", {0x22C6, C::Bin}},
    {"circ", {0x2218, C::Bin}},
    {"bullet", {0x2219, C::Bin}},
    {"cap", {0x2229, C::Bin}},
    {"cup", {0x222A, C::Bin}},
    {"wedge", {0x2227, C::Bin}},
    {"land", {0x2227, C::Bin}},
    {"vee", {0x2228, C::Bin}},
    {"lor", {0x2228, C::Bin}},
    {"setminus", {0x2216, C::Bin}},
    {"oplus", {0x2295, C::Bin}},
    {"ominus", {0x2296, C::Bin}},
    {"otimes", {0x2297, C::Bin}},
    {"oslash", {0x2298, C::Bin}},
    {"odot", {0x2299, C::Bin}},
    {"dagger", {0x2020, C::Bin}},
    {"ddagger", {0x2021, C::Bin}},
    {"amalg", {0x2A3F, C::Bin}},
    {"sqcap", {0x2293, C::Bin}},
    {"sqcup", {0x2294, C::Bin}},
    {"uplus", {0x228E, C::Bin}},
    {"triangleleft", {0x25C1, C::Bin}},
    {"triangleright", {0x25B7, C::Bin}},
    {"wr", {0x2240, C::Bin}},
    {"bigtriangleup", {0x25B3, C::Bin}},
    {"bigtriangledown", {0x25BD, C::Bin}},
    {"diamond", {0x22C4, C::Bin}},
    {"bigcirc", {0x25EF, C::Bin}},
    // Relations.
    {"leq", {0x2264, C::Rel}},
    {"le", {0x2264, C::Rel}},
    {"geq", {0x2265, C::Rel}},
    {"ge", {0x2265, C::Rel}},
    {"neq", {0x2260, C::Rel}},
    {"ne", {0x2260, C::Rel}},
    {"equiv", {0x2261, C::Rel}},
    {"approx", {0x2248, C::Rel}},
    {"approxeq", {0x224A, C::Rel}},
    {"sim", {0x223C, C::Rel}},
    {"simeq", {0x2243, C::Rel}},
    {"cong", {0x2245, C::Rel}},
    {"propto", {0x221D, C::Rel}},
    {"subset", {0x2282, C::Rel}},
    {"supset", {0x2283, C::Rel}},
    {"subseteq", {0x2286, C::Rel}},
    {"supseteq", {0x2287, C::Rel}},
    {"subsetneq", {0x228A, C::Rel}},
    {"supsetneq", {0x228B, C::Rel}},
    {"nsubseteq", {0x2288, C::Rel}},
    {"nsupseteq", {0x2289, C::Rel}},
    {"sqsubseteq", {0x2291, C::Rel}},
    {"sqsupseteq", {0x2292, C::Rel}},
    {"in", {0x2208, C::Rel}},
    {"notin", {0x2209, C::Rel}},
    {"ni", {0x220B, C::Rel}},
    {"owns", {0x220B, C::Rel}},
    {"mid", {0x2223, C::Rel}},
    {"nmid", {0x2224, C::Rel}},
    {"parallel", {0x2225, C::Rel}},
    {"nparallel", {0x2226, C::Rel}},
    {"perp", {0x27C2, C::Rel}},
    {"ll", {0x226A, C::Rel}},
    {"gg", {0x226B, C::Rel}},
    {"prec", {0x227A, C::Rel}},
    {"succ", {0x227B, C::Rel}},
    {"preceq", {0x2AAF, C::Rel}},
    {"succeq", {0x2AB0, C::Rel}},
    {"models", {0x22A7, C::Rel}},
    {"vdash", {0x22A2, C::Rel}},
    {"dashv", {0x22A3, C::Rel}},
    {"asymp", {0x224D, C::Rel}},
    {"doteq", {0x2250, C::Rel}},
    {"bowtie", {0x22C8, C::Rel}},
    {"nleq", {0x2270, C::Rel}},
    {"ngeq", {0x2271, C::Rel}},
    {"nless", {0x226E, C::Rel}},
    {"ngtr", {0x226F, C::Rel}},
    {"lesssim", {0x2272, C::Rel}},
    {"gtrsim", {0x2273, C::Rel}},
    {"leqslant", {0x2A7D, C::Rel}},
    {"geqslant", {0x2A7E, C::Rel}},
    {"triangleq", {0x225C, C::Rel}},
    {"coloneqq", {0x2254, C::Rel}},
    {"smile", {0x2323, C::Rel}},
    {"frown", {0x2322, C::Rel}},
    {"therefore", {0x2234, C::Rel}},
    {"because", {0x2235, C::Rel}},
    {"lt", {0x3C, C::Rel}},
    {"gt", {0x3E, C::Rel}},
    // Arrows are relations too.
    {"to", {0x2192, C::Rel}},
    {"rightarrow", {0x2192, C::Rel}},
    {"leftarrow", {0x2190, C::Rel}},
    {"gets", {0x2190, C::Rel}},
    {"leftrightarrow", {0x2194, C::Rel}},
    {"Rightarrow", {0x21D2, C::Rel}},
    {"Leftarrow", {0x21D0, C::Rel}},
    {"Leftrightarrow", {0x21D4, C::Rel}},
    {"iff", {0x27FA, C::Rel, false, true}},
    {"implies", {0x27F9, C::Rel, false, true}},
    {"impliedby", {0x27F8, C::Rel, false, true}},
    {"longrightarrow", {0x27F6, C::Rel}},
    {"longleftarrow", {0x27F5, C::Rel}},
    {"longleftrightarrow", {0x27F7, C::Rel}},
    {"Longrightarrow", {0x27F9, C::Rel}},
    {"Longleftarrow", {0x27F8, C::Rel}},
    {"Longleftrightarrow", {0x27FA, C::Rel}},
    {"mapsto", {0x21A6, C::Rel}},
    {"longmapsto", {0x27FC, C::Rel}},
    {"uparrow", {0x2191, C::Rel}},
    {"downarrow", {0x2193, C::Rel}},
    {"updownarrow", {0x2195, C::Rel}},
    {"Uparrow", {0x21D1, C::Rel}},
    {"Downarrow", {0x21D3, C::Rel}},
    {"Updownarrow", {0x21D5, C::Rel}},
    {"hookrightarrow", {0x21AA, C::Rel}},
    {"hookleftarrow", {0x21A9, C::Rel}},
    {"nearrow", {0x2197, C::Rel}},
    {"searrow", {0x2198, C::Rel}},
    {"swarrow", {0x2199, C::Rel}},
    {"nwarrow", {0x2196, C::Rel}},
    {"rightleftharpoons", {0x21CC, C::Rel}},
    {"leftrightharpoons", {0x21CB, C::Rel}},
    {"rightharpoonup", {0x21C0, C::Rel}},
    {"rightharpoondown", {0x21C1, C::Rel}},
    {"leftharpoonup", {0x21BC, C::Rel}},
    {"leftharpoondown", {0x21BD, C::Rel}},
    {"leadsto", {0x21DD, C::Rel}},
    {"rightrightarrows", {0x21C9, C::Rel}},
    {"leftleftarrows", {0x21C7, C::Rel}},
    {"twoheadrightarrow", {0x21A0, C::Rel}},
    {"nrightarrow", {0x219B, C::Rel}},
    {"nleftarrow", {0x219A, C::Rel}},
    {"nRightarrow", {0x21CF, C::Rel}},
    // Ordinary symbols.
    {"infty", {0x221E, C::Ord}},
    {"partial", {0x2202, C::Ord}},
    {"nabla", {0x2207, C::Ord}},
    {"forall", {0x2200, C::Ord}},
    {"exists", {0x2203, C::Ord}},
    {"nexists", {0x2204, C::Ord}},
    {"emptyset", {0x2205, C::Ord}},
    {"varnothing", {0x2205, C::Ord}},
    {"neg", {0xAC, C::Ord}},
    {"lnot", {0xAC, C::Ord}},
    {"angle", {0x2220, C::Ord}},
    {"measuredangle", {0x2221, C::Ord}},
    {"triangle", {0x25B3, C::Ord}},
    {"hbar", {0x210F, C::Ord}},
    {"hslash", {0x210F, C::Ord}},
    {"ell", {0x2113, C::Ord}},
    {"Re", {0x211C, C::Ord}},
    {"Im", {0x2111, C::Ord}},
    {"aleph", {0x2135, C::Ord}},
    {"beth", {0x2136, C::Ord}},
    {"wp", {0x2118, C::Ord}},
    {"prime", {0x2032, C::Ord}},
    {"top", {0x22A4, C::Ord}},
    {"bot", {0x22A5, C::Ord}},
    {"surd", {0x221A, C::Ord}},
    {"flat", {0x266D, C::Ord}},
    {"sharp", {0x266F, C::Ord}},
    {"natural", {0x266E, C::Ord}},
    {"clubsuit", {0x2663, C::Ord}},
    {"diamondsuit", {0x2662, C::Ord}},
    {"heartsuit", {0x2661, C::Ord}},
    {"spadesuit", {0x2660, C::Ord}},
    {"backslash", {0x5C, C::Ord}},
    {"imath", {0x1D6A4, C::Ord}},
    {"jmath", {0x1D6A5, C::Ord}},
    {"mho", {0x2127, C::Ord}},
    {"complement", {0x2201, C::Ord}},
    {"square", {0x25A1, C::Ord}},
    {"Box", {0x25A1, C::Ord}},
    {"blacksquare", {0x25A0, C::Ord}},
    {"lozenge", {0x25CA, C::Ord}},
    {"checkmark", {0x2713, C::Ord}},
    {"degree", {0xB0, C::Ord}},
    {"ldots", {0x2026, C::Inner}},
    {"dots", {0x2026, C::Inner}},
    {"dotsc", {0x2026, C::Inner}},
    {"cdots", {0x22EF, C::Inner}},
    {"dotsb", {0x22EF, C::Inner}},
    {"dotsm", {0x22EF, C::Inner}},
    {"vdots", {0x22EE, C::Ord}},
    {"ddots", {0x22F1, C::Inner}},
    {"#", {0x23, C::Ord}},
    {"$", {0x24, C::Ord}},
    {"%", {0x25, C::Ord}},
    {"&", {0x26, C::Ord}},
    {"_", {0x5F, C::Ord}},
    {"|", {0x2016, C::Ord}},
    {"colon", {0x3A, C::Punct}},
    // Delimiters used as plain symbols.
    {"{", {0x7B, C::Open}},
    {"}", {0x7D, C::Close}},
    {"lbrace", {0x7B, C::Open}},
    {"rbrace", {0x7D, C::Close}},
    {"lbrack", {0x5B, C::Open}},
    {"rbrack", {0x5D, C::Close}},
    {"langle", {0x27E8, C::Open}},
    {"rangle", {0x27E9, C::Close}},
    {"lfloor", {0x230A, C::Open}},
    {"rfloor", {0x230B, C::Close}},
    {"lceil", {0x2308, C::Open}},
    {"rceil", {0x2309, C::Close}},
    {"lvert", {0x7C, C::Open}},
    {"rvert", {0x7C, C::Close}},
    {"lVert", {0x2016, C::Open}},
    {"rVert", {0x2016, C::Close}},
    {"vert", {0x7C, C::Ord}},
    {"Vert", {0x2016, C::Ord}},
    // Big operators.
    {"sum", {0x2211, C::Op, true}},
    {"prod", {0x220F, C::Op, true}},
    {"coprod", {0x2210, C::Op, true}},
    {"bigcup", {0x22C3, C::Op, true}},
    {"bigcap", {0x22C2, C::Op, true}},
    {"bigvee", {0x22C1, C::Op, true}},
    {"bigwedge", {0x22C0, C::Op, true}},
    {"bigoplus", {0x2A01, C::Op, true}},
    {"bigotimes", {0x2A02, C::Op, true}},
    {"bigodot", {0x2A00, C::Op, true}},
    {"biguplus", {0x2A04, C::Op, true}},
    {"bigsqcup", {0x2A06, C::Op, true}},
    {"int", {0x222B, C::Op}},
    {"iint", {0x222C, C::Op}},
    {"iiint", {0x222D, C::Op}},
    {"oint", {0x222E, C::Op}},
    {"oiint", {0x222F, C::Op}},
    {"oiiint", {0x2230, C::Op}},
};

// Each row pairs a command name with a FunctionInfo of a string and a flag. The string equals the
// name except for limsup and liminf, where it holds two words separated by a space.
constexpr std::pair<std::string_view, FunctionInfo> kFunctions[] = {
    {"sin", {"sin", false}},       {"cos", {"cos", false}},       {"tan", {"tan", false}},
    {"cot", {"cot", false}},       {"sec", {"sec", false}},       {"csc", {"csc", false}},
    {"arcsin", {"arcsin", false}}, {"arccos", {"arccos", false}}, {"arctan", {"arctan", false}},
    {"sinh", {"sinh", false}},     {"cosh", {"cosh", false}},     {"tanh", {"tanh", false}},
    {"coth", {"coth", false}},     {"log", {"log", false}},       {"ln", {"ln", false}},
    {"lg", {"lg", false}},         {"exp", {"exp", false}},       {"dim", {"dim", false}},
    {"ker", {"ker", false}},       {"hom", {"hom", false}},       {"arg", {"arg", false}},
    {"deg", {"deg", false}},       {"det", {"det", true}},        {"gcd", {"gcd", true}},
    {"lim", {"lim", true}},        {"limsup", {"lim sup", true}}, {"liminf", {"lim inf", true}},
    {"max", {"max", true}},        {"min", {"min", true}},        {"sup", {"sup", true}},
    {"inf", {"inf", true}},        {"Pr", {"Pr", true}},
};

}  // namespace

// Built once, on the first call, by a lambda in the static's initialiser. The stored pointers aim
// into kSymbols, which has static storage, so the caller can keep them. An unknown name gives
// nullptr.
const SymbolInfo* findSymbolCommand(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const SymbolInfo*> byName;
    for (const auto& entry : kSymbols) byName.emplace(entry.name, &entry.info);
    return byName;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// ASCII operators and punctuation get fixed classes first. '-' and '*' come back as codepoints
// other than the ones typed, ':' is a relation, and '!' and '?' close like ')'.
SymbolInfo classifyCharacter(char32_t ch) {
  switch (ch) {
    case '+':
      return {ch, C::Bin};
    case '-':
      return {0x2212, C::Bin};
    case '*':
      return {0x2217, C::Bin};
    case '=':
    case '<':
    case '>':
    case ':':
      return {ch, C::Rel};
    case ',':
    case ';':
      return {ch, C::Punct};
    case '(':
    case '[':
      return {ch, C::Open};
    case ')':
    case ']':
    case '!':
    case '?':
      return {ch, C::Close};
    default:
      break;
  }
  // No ASCII character reaches the codepoint index, so '|' here is Ord even though kSymbols also
  // lists 0x7C as Open and Close. Letters and digits are Ord as typed.
  if (ch < 0x80) return {ch, C::Ord};
  // A symbol typed as its Unicode character keeps the class of its command.
  static const auto byCodepoint = [] {
    std::unordered_map<char32_t, SymbolInfo> index;
    // emplace does not overwrite an existing key, so the first kSymbols row with a given codepoint
    // decides the class.
    for (const auto& entry : kSymbols) index.emplace(entry.info.codepoint, entry.info);
    return index;
  }();
  auto it = byCodepoint.find(ch);
  // Codepoints that no row uses are set as plain Ord with the character unchanged.
  if (it == byCodepoint.end()) return {ch, C::Ord};
  SymbolInfo info = it->second;
  // The returned copy has padded cleared whatever the table row holds, so only the command form of
  // a symbol keeps that flag.
  info.padded = false;
  return info;
}

// Answers for 21 keys only. Three of them are bare characters ("=", "<", ">") and the rest are
// command names; all give relations except exists, which stays Ord. The pointer aims into a
// function-local static map, so it outlives the call, and any other key gives nullptr.
const SymbolInfo* findNegation(std::string_view name) {
  static const std::unordered_map<std::string_view, SymbolInfo> kNegations = {
      {"=", {0x2260, C::Rel}},        {"<", {0x226E, C::Rel}},        {">", {0x226F, C::Rel}},
      {"in", {0x2209, C::Rel}},       {"ni", {0x220C, C::Rel}},       {"equiv", {0x2262, C::Rel}},
      {"sim", {0x2241, C::Rel}},      {"simeq", {0x2244, C::Rel}},    {"approx", {0x2249, C::Rel}},
      {"cong", {0x2247, C::Rel}},     {"subset", {0x2284, C::Rel}},   {"supset", {0x2285, C::Rel}},
      {"subseteq", {0x2288, C::Rel}}, {"supseteq", {0x2289, C::Rel}}, {"leq", {0x2270, C::Rel}},
      {"le", {0x2270, C::Rel}},       {"geq", {0x2271, C::Rel}},      {"ge", {0x2271, C::Rel}},
      {"mid", {0x2224, C::Rel}},      {"parallel", {0x2226, C::Rel}}, {"exists", {0x2204, C::Ord}},
  };
  auto it = kNegations.find(name);
  return it == kNegations.end() ? nullptr : &it->second;
}

// Names come back in table order with synonyms included, so one codepoint can appear under several
// names. The views point at literals and stay valid after the vector is gone.
std::vector<std::string_view> symbolCommandNames() {
  std::vector<std::string_view> names;
  for (const auto& entry : kSymbols) names.push_back(entry.name);
  return names;
}

// Uses the same once-built index as findSymbolCommand, over kFunctions; a name not in the table
// gives nullptr.
const FunctionInfo* findFunction(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const FunctionInfo*> byName;
    for (const auto& [functionName, info] : kFunctions) byName.emplace(functionName, &info);
    return byName;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// Six ASCII characters map to themselves. '<' and '>' map to the codepoints that
// delimiterForCommand gives \langle and \rangle. '.' maps to 0, the same empty value that fenceOf
// returns for no fence.
std::optional<char32_t> delimiterForCharacter(char32_t ch) {
  switch (ch) {
    case '(':
    case ')':
    case '[':
    case ']':
    case '|':
    case '/':
      return ch;
    case '<':
      return 0x27E8;
    case '>':
      return 0x27E9;
    case '.':
      return 0;
    // A non-ASCII character passes only if it equals the codepoint the command table gives langle,
    // rangle, Vert, lfloor, rfloor, lceil or rceil. A typed brace or arrow gives nullopt.
    case 0x27E8:
    case 0x27E9:
    case 0x2016:
    case 0x230A:
    case 0x230B:
    case 0x2308:
    case 0x2309:
      return ch;
    default:
      return std::nullopt;
  }
}

std::optional<char32_t> delimiterForCommand(std::string_view name) {
  // "|", Vert, lVert and rVert share one codepoint, as do vert, lvert and rvert. A bare codepoint
  // carries no class, so the Open and Close split that kSymbols gives these names does not survive
  // here.
  static const std::unordered_map<std::string_view, char32_t> kDelimiters = {
      {"{", 0x7B},
      {"}", 0x7D},
      {"lbrace", 0x7B},
      {"rbrace", 0x7D},
      {"lbrack", 0x5B},
      {"rbrack", 0x5D},
      {"langle", 0x27E8},
      {"rangle", 0x27E9},
      {"lfloor", 0x230A},
      {"rfloor", 0x230B},
      {"lceil", 0x2308},
      {"rceil", 0x2309},
      {"vert", 0x7C},
      {"lvert", 0x7C},
      {"rvert", 0x7C},
      {"|", 0x2016},
      {"Vert", 0x2016},
      {"lVert", 0x2016},
      {"rVert", 0x2016},
      {"backslash", 0x5C},
      {"uparrow", 0x2191},
      {"downarrow", 0x2193},
      {"updownarrow", 0x2195},
      {"Uparrow", 0x21D1},
      {"Downarrow", 0x21D3},
      {"Updownarrow", 0x21D5},
  };
  auto it = kDelimiters.find(name);
  // A name outside the table gives nullopt rather than 0, so callers can tell an unknown name from
  // the empty delimiter.
  if (it == kDelimiters.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvelo::math
