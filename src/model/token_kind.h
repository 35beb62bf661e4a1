#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavelo {

// Token kinds form a tree under the root "Token"; a kind's dotted name lists its ancestors below the
// root ("Name.Builtin.Pseudo" is a "Name.Builtin" is a "Name"). Colouring decides by ancestry, so a
// new sub-kind takes its family's colour without touching the highlighter.
enum class TokenKind : std::uint8_t {
    Token,
    Text,
    Error,
    Keyword,
    KeywordConstant,
    KeywordNamespace,
    Name,
    NameBuiltin,
    NameBuiltinPseudo,
    NameFunction,
    NameFunctionMagic,
    NameClass,
    NameDecorator,
    NameVariable,
    NameVariableMagic,
    String,
    StringAffix,
    StringSingle,
    StringDouble,
    StringDoc,
    StringEscape,
    StringInterpol,
    Comment,
    CommentSingle,
    Number,
    NumberInteger,
    NumberFloat,
    NumberHex,
    NumberBin,
    NumberOct,
    Operator,
    OperatorWord,
    Punctuation,
};

inline constexpr int TOKEN_KIND_COUNT = static_cast<int>(TokenKind::Punctuation) + 1;

// Dotted name without the root ("String.Doc"); the root itself is "Token".
std::string_view token_kind_name(TokenKind kind);
// The kind one level up; the root has none.
std::optional<TokenKind> token_kind_parent(TokenKind kind);
std::optional<TokenKind> token_kind_from_name(std::string_view name);
// True when `kind` is `ancestor` or lies below it.
bool is_a(TokenKind kind, TokenKind ancestor);
bool is_a(TokenKind kind, std::string_view ancestor);

} // namespace tavelo
