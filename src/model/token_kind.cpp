/*
 * Maps each TokenKind to its dotted name and parent through one constant table indexed by the
 * enum's value, and answers name, parent and ancestry questions from it. A compile-time check ties
 * the table's order to the enum's, so finding a kind's row is a plain index. Ancestry walks parent
 * links up to the root, which lists itself as its own parent.
 */
#include "model/token_kind.h"

#include <array>

namespace tavelo {

namespace {

// One table row: a kind, its dotted name, and the kind one level up.
struct KindInfo
{
    TokenKind kind;
    std::string_view name;
    TokenKind parent;
};

using K = TokenKind;

// Rows follow the enum's declaration order. The root names itself as parent, which
// token_kind_parent hides and is_a stops at.
constexpr std::array<KindInfo, TOKEN_KIND_COUNT> KINDS{{
    {K::Token, "Token", K::Token},
    {K::Text, "Text", K::Token},
    {K::Error, "Error", K::Token},
    {K::Keyword, "Keyword", K::Token},
    {K::KeywordConstant, "Keyword.Constant", K::Keyword},
    {K::KeywordNamespace, "Keyword.Namespace", K::Keyword},
    {K::Name, "Name", K::Token},
    {K::NameBuiltin, "Name.Builtin", K::Name},
    {K::NameBuiltinPseudo, "Name.Builtin.Pseudo", K::NameBuiltin},
    {K::NameFunction, "Name.Function", K::Name},
    {K::NameFunctionMagic, "Name.Function.Magic", K::NameFunction},
    {K::NameClass, "Name.Class", K::Name},
    {K::NameDecorator, "Name.Decorator", K::Name},
    {K::NameVariable, "Name.Variable", K::Name},
    {K::NameVariableMagic, "Name.Variable.Magic", K::NameVariable},
    {K::String, "String", K::Token},
    {K::StringAffix, "String.Affix", K::String},
    {K::StringSingle, "String.Single", K::String},
    {K::StringDouble, "String.Double", K::String},
    {K::StringDoc, "String.Doc", K::String},
    {K::StringEscape, "String.Escape", K::String},
    {K::StringInterpol, "String.Interpol", K::String},
    {K::Comment, "Comment", K::Token},
    {K::CommentSingle, "Comment.Single", K::Comment},
    {K::Number, "Number", K::Token},
    {K::NumberInteger, "Number.Integer", K::Number},
    {K::NumberFloat, "Number.Float", K::Number},
    {K::NumberHex, "Number.Hex", K::Number},
    {K::NumberBin, "Number.Bin", K::Number},
    {K::NumberOct, "Number.Oct", K::Number},
    {K::Operator, "Operator", K::Token},
    {K::OperatorWord, "Operator.Word", K::Operator},
    {K::Punctuation, "Punctuation", K::Token},
}};

constexpr bool kinds_in_enum_order()
{
    for (int i = 0; i < TOKEN_KIND_COUNT; ++i) {
        if (static_cast<int>(KINDS[i].kind) != i) {
            return false;
        }
    }
    return true;
}
// Breaks the build if a row is out of place, because info reads a row by the enum's value.
static_assert(kinds_in_enum_order(), "KINDS must list every TokenKind in declaration order");

const KindInfo& info(TokenKind kind)
{
    return KINDS[static_cast<std::size_t>(kind)];
}

} // namespace

std::string_view token_kind_name(TokenKind kind)
{
    return info(kind).name;
}

// The root's row names itself as parent, so the root is answered here as having none.
std::optional<TokenKind> token_kind_parent(TokenKind kind)
{
    if (kind == K::Token) {
        return std::nullopt;
    }
    return info(kind).parent;
}

// Compares the full dotted name against every row, so only an exact match such as "Name.Builtin"
// finds a kind.
std::optional<TokenKind> token_kind_from_name(std::string_view name)
{
    for (const KindInfo& k : KINDS) {
        if (k.name == name) {
            return k.kind;
        }
    }
    return std::nullopt;
}

// Climbs one parent at a time. For example, NameBuiltinPseudo against Name tests
// NameBuiltinPseudo, then NameBuiltin, then Name, and returns true. Every parent in the table lies
// nearer the root, so the root test ends each walk that finds no match.
bool is_a(TokenKind kind, TokenKind ancestor)
{
    for (;;) {
        if (kind == ancestor) {
            return true;
        }
        if (kind == K::Token) {
            return false;
        }
        kind = info(kind).parent;
    }
}

// A name that matches no kind is an ancestor of nothing, so the result is false.
bool is_a(TokenKind kind, std::string_view ancestor)
{
    const auto a = token_kind_from_name(ancestor);
    return a && is_a(kind, *a);
}

} // namespace tavelo
