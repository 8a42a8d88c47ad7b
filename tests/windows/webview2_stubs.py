#!/usr/bin/env python3
"""Writes base classes for the web engine stand-in: for each interface named, a class that
implements every method of the interface and of the interfaces it extends (IUnknown aside) by
answering E_NOTIMPL, and lists the identifiers of that chain. The stand-in derives from these
and overrides only what the backend calls, so it stays as small as the interfaces allow.

Usage: webview2_stubs.py <WebView2.h> <output header> <interface>...
"""
import os
import re
import sys

INTERFACE = re.compile(
    r'MIDL_INTERFACE\("([0-9a-fA-F-]+)"\)\s*\n\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};',
    re.S)
METHOD = re.compile(r'virtual\s+(?:/\*.*?\*/\s*)?(\w+)\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0;',
                    re.S)
COMMENT = re.compile(r'/\*.*?\*/', re.S)


def main():
    header, out, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    text = open(header, encoding='utf-8').read()
    interfaces = {}
    for uuid, name, base, body in INTERFACE.findall(text):
        methods = []
        for ret, method, params in METHOD.findall(body):
            params = ' '.join(COMMENT.sub('', params).split())
            methods.append((ret, method, '' if params == 'void' else params))
        interfaces[name] = (base, methods)
    lines = ['// Written by tests/windows/webview2_stubs.py from the engine SDK header: do not edit.',
             '#pragma once', '#pragma GCC system_header', '#include <WebView2.h>', '',
             'namespace stand_in {', '']
    for name in names:
        chain = []
        current = name
        while current in interfaces:
            chain.append(current)
            current = interfaces[current][0]
        if not chain or current != 'IUnknown':
            sys.exit(f'webview2_stubs: {name} is not an interface of {header}')
        lines.append(f'class Stub_{name} : public {name} {{')
        lines.append(' public:')
        lines.append(f'  static constexpr const IID* kIids[] = {{' +
                     ', '.join(f'&IID_{c}' for c in chain) + '};')
        seen = set()
        for iface in reversed(chain):
            for ret, method, params in interfaces[iface][1]:
                if method in seen:
                    continue
                seen.add(method)
                lines.append(f'  {ret} STDMETHODCALLTYPE {method}({params}) override {{ return E_NOTIMPL; }}')
        lines.append('};')
        lines.append('')
    lines.append('}  // namespace stand_in')
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    open(out, "w", encoding="utf-8").write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
