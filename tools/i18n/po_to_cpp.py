#!/usr/bin/env python3
"""Turns the translation catalogues (po/<language>.po) into a C++ source of constant tables, so
the program carries its translations in itself and reads them the same way on every system,
without a translation library at run time.

  po_to_cpp.py <output.cpp> <language.po>...

Only translated entries that are not marked fuzzy go into the tables: a missing one shows the
English text. The catalogue's Plural-Forms expression is C, and becomes a C++ function as is.
"""
import re
import sys
from pathlib import Path


def unquote(text):
    out = []
    i = 0
    escapes = {'n': '\n', 't': '\t', '"': '"', '\\': '\\', 'r': '\r'}
    while i < len(text):
        c = text[i]
        if c == '\\' and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt not in escapes:
                raise ValueError('unknown escape \\' + nxt)
            out.append(escapes[nxt])
            i += 2
            continue
        out.append(c)
        i += 1
    return ''.join(out)


def read_po(path):
    """Entries as dicts: msgid, msgid_plural, msgstr (a list), fuzzy."""
    entries = []
    cur = None
    field = None

    def finish():
        if cur is not None and 'msgid' in cur:
            entries.append(cur)

    for raw in Path(path).read_text(encoding='utf-8').splitlines():
        line = raw.strip()
        if not line:
            continue
        if line.startswith('#'):
            if cur is not None and 'msgid' in cur and field is not None:
                finish()
                cur, field = None, None
            if cur is None:
                cur = {'msgstr': {}, 'fuzzy': False}
            if line.startswith('#,') and 'fuzzy' in line:
                cur['fuzzy'] = True
            continue
        m = re.match(r'^(msgid|msgid_plural|msgstr|msgstr\[(\d+)\]|msgctxt)\s+"(.*)"$', line)
        if m:
            key = m.group(1)
            if key == 'msgid' and cur is not None and 'msgid' in cur:
                finish()
                cur = None
            if cur is None:
                cur = {'msgstr': {}, 'fuzzy': False}
            value = unquote(m.group(3))
            if key.startswith('msgstr'):
                index = int(m.group(2)) if m.group(2) is not None else 0
                cur['msgstr'][index] = value
                field = ('msgstr', index)
            else:
                cur[key] = value
                field = (key, None)
            continue
        m = re.match(r'^"(.*)"$', line)
        if m and cur is not None and field is not None:
            value = unquote(m.group(1))
            if field[0] == 'msgstr':
                cur['msgstr'][field[1]] += value
            else:
                cur[field[0]] += value
            continue
        raise ValueError(f'{path}: cannot read line: {raw}')
    finish()
    return entries


def c_string(text):
    out = ['"']
    for ch in text:
        if ch == '"':
            out.append('\\"')
        elif ch == '\\':
            out.append('\\\\')
        elif ch == '\n':
            out.append('\\n')
        elif ch == '\t':
            out.append('\\t')
        elif ord(ch) < 0x20:
            out.append('\\%03o' % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return ''.join(out)


def plural_of(header):
    m = re.search(r'Plural-Forms:\s*nplurals\s*=\s*(\d+)\s*;\s*plural\s*=\s*([^;]+);?', header)
    if not m:
        return 1, '0'
    expr = m.group(2).strip()
    if not re.fullmatch(r'[n0-9%<>=!&|?:() \t]+', expr):
        raise ValueError('unexpected Plural-Forms expression: ' + expr)
    return int(m.group(1)), expr


def main():
    output = Path(sys.argv[1])
    catalogues = []
    for po in sys.argv[2:]:
        code = Path(po).stem
        entries = read_po(po)
        header = next((e for e in entries if e['msgid'] == ''), None)
        nplurals, expr = plural_of(header['msgstr'].get(0, '') if header else '')
        messages = []
        for e in entries:
            if e['msgid'] == '' or e['fuzzy']:
                continue
            forms = [e['msgstr'][i] for i in sorted(e['msgstr'])]
            if not forms or any(f == '' for f in forms):
                continue
            messages.append((e['msgid'], e.get('msgid_plural', ''), forms))
        messages.sort(key=lambda m: m[0].encode('utf-8'))
        catalogues.append((code, nplurals, expr, messages))

    lines = [
        '// Generated from po/*.po by tools/i18n/po_to_cpp.py. Do not edit.',
        '#include "base/i18n_tables.h"',
        '',
        'namespace shell::i18n_tables {',
        'namespace {',
        '// NOLINTBEGIN',
    ]
    for code, nplurals, expr, messages in catalogues:
        ident = code.replace('-', '_')
        lines.append(f'std::size_t plural_{ident}([[maybe_unused]] unsigned long n) {{')
        lines.append(f'  return static_cast<std::size_t>({expr});')
        lines.append('}')
        for i, (_, _, forms) in enumerate(messages):
            joined = ', '.join(c_string(f) for f in forms)
            lines.append(f'constexpr std::string_view {ident}_{i}[] = {{{joined}}};')
        lines.append(f'constexpr Message {ident}_messages[] = {{')
        for i, (msgid, plural, forms) in enumerate(messages):
            lines.append(f'    {{{c_string(msgid)}, {c_string(plural)}, {ident}_{i}, {len(forms)}}},')
        lines.append('};')
    lines.append('// NOLINTEND')
    lines.append('}  // namespace')
    lines.append('')
    lines.append('const Catalogue kCatalogues[] = {')
    for code, nplurals, expr, messages in catalogues:
        ident = code.replace('-', '_')
        lines.append(f'    {{{c_string(code)}, {ident}_messages, {len(messages)}, {nplurals}, plural_{ident}}},')
    lines.append('};')
    lines.append(f'const std::size_t kCatalogueCount = {len(catalogues)};')
    lines.append('')
    lines.append('}  // namespace shell::i18n_tables')
    text = '\n'.join(lines) + '\n'
    if not output.exists() or output.read_text(encoding='utf-8') != text:
        output.parent.mkdir(parents=True, exist_ok=True)
        output.write_text(text, encoding='utf-8')


if __name__ == '__main__':
    main()
