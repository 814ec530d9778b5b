#!/usr/bin/env python3
"""Writes lib/layer3/huffman_trees.cpp from tools/data/huffman_codes.txt.

Each distinct code table becomes a decoding tree of byte pairs:
  - a leaf is (0, x * 16 + y);
  - an internal node is (distance to its 0-child, distance to its 1-child),
    laid out as the node, then its whole 1-subtree, then its 0-subtree, so the
    second byte is always 1;
  - a 0-distance of 250 or more is stored as 250, and the pair 250 ahead of
    the node (which then has to be the start of some 0-subtree) gets a relay
    pair inserted before it whose first byte holds the rest of the distance.
    The walk never lands on the relay as a node.
The table records for tables 0 to 33 follow the trees.

Usage: tools/gen_huffman_trees.py [tools/data/huffman_codes.txt] > lib/layer3/huffman_trees.cpp
"""
import sys

RELAY_STEP = 250

# linbits of the tables with escapes, and the value range (x_size = y_size)
# of each table that has a tree of its own.
LINBITS = {16: 1, 17: 2, 18: 3, 19: 4, 20: 6, 21: 8, 22: 10, 23: 13,
           24: 4, 25: 5, 26: 6, 27: 7, 28: 8, 29: 9, 30: 11, 31: 13}
SIZES = {1: 2, 2: 3, 3: 3, 5: 4, 6: 4, 7: 6, 8: 6, 9: 6, 10: 8, 11: 8, 12: 8,
         13: 16, 15: 16, 16: 16, 24: 16}


def read_codes(path):
    codes = {}
    with open(path) as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            table, x, y, length, code = line.split()
            assert len(code) == int(length), line
            codes.setdefault(int(table), []).append((int(x), int(y), code))
    return codes


class Node:
    def __init__(self):
        self.children = [None, None]
        self.value = None

    def is_leaf(self):
        return self.value is not None


def write_wrapped(out, items):
    """The items of an array initialiser, as many to a line as fit in 100 columns."""
    line = '   '
    for item in items:
        if len(line) + len(item) > 100:
            out.write(line + '\n')
            line = '   '
        line += item
    out.write(line + '\n')


def build_tree(entries):
    root = Node()
    for x, y, code in entries:
        node = root
        for bit in code:
            assert not node.is_leaf(), 'code %s passes through a leaf' % code
            b = int(bit)
            if node.children[b] is None:
                node.children[b] = Node()
            node = node.children[b]
        assert node.value is None and node.children == [None, None], 'duplicate code %s' % code
        node.value = x * 16 + y
    return root


def check_complete(node):
    if node.is_leaf():
        return
    assert node.children[0] is not None and node.children[1] is not None, 'incomplete code'
    check_complete(node.children[0])
    check_complete(node.children[1])


def preorder(root):
    """Nodes in layout order: node, 1-subtree, 0-subtree."""
    order = []
    stack = [root]
    while stack:
        node = stack.pop()
        order.append(node)
        if not node.is_leaf():
            stack.append(node.children[0])
            stack.append(node.children[1])
    return order


def lay_out(root):
    items = preorder(root)  # Node objects, plus 'relay' markers once inserted
    while True:
        position = {id(item): i for i, item in enumerate(items) if isinstance(item, Node)}
        far = None
        for i, item in enumerate(items):
            if isinstance(item, Node) and not item.is_leaf():
                distance = position[id(item.children[0])] - i
                relayed = i + RELAY_STEP < len(items) and items[i + RELAY_STEP] == 'relay'
                if distance >= RELAY_STEP and not relayed:
                    far = i
                    break
        if far is None:
            break
        target = far + RELAY_STEP
        parents = {id(n.children[0]): n for n in items if isinstance(n, Node) and not n.is_leaf()}
        assert id(items[target]) in parents, 'no 0-subtree starts %d pairs after node %d' % (RELAY_STEP, far)
        items.insert(target, 'relay')

    position = {id(item): i for i, item in enumerate(items) if isinstance(item, Node)}
    pairs = [None] * len(items)
    for i, item in enumerate(items):
        if item == 'relay':
            continue  # written by the node that jumps through it
        if item.is_leaf():
            pairs[i] = (0, item.value)
            continue
        zero = position[id(item.children[0])] - i
        one = position[id(item.children[1])] - i
        assert one == 1
        if zero >= RELAY_STEP:
            rest = zero - RELAY_STEP
            assert items[i + RELAY_STEP] == 'relay' and 0 < rest < RELAY_STEP
            pairs[i + RELAY_STEP] = (rest, 0)
            zero = RELAY_STEP
        pairs[i] = (zero, one)
    assert all(p is not None for p in pairs)
    return pairs


def decode(pairs, bits):
    """Walks the laid-out tree; returns (value, bits used)."""
    index = 0
    used = 0
    while pairs[index][0] != 0:
        bit = bits[used]
        used += 1
        while True:
            step = pairs[index][bit]
            index += step
            if step < RELAY_STEP:
                break
    return pairs[index][1], used


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else 'tools/data/huffman_codes.txt'
    codes = read_codes(source)
    trees = {}
    for table in sorted(codes):
        root = build_tree(codes[table])
        check_complete(root)
        pairs = lay_out(root)
        for x, y, code in codes[table]:
            assert decode(pairs, [int(b) for b in code]) == (x * 16 + y, len(code)), (table, code)
        trees[table] = pairs
    assert sum(len(p) for p in trees.values()) == 2804, sum(len(p) for p in trees.values())

    out = sys.stdout
    out.write('// Generated by tools/gen_huffman_trees.py from tools/data/huffman_codes.txt (the\n')
    out.write('// Layer III Huffman code tables of ISO/IEC 11172-3, Table B.7). Do not edit;\n')
    out.write('// run the generator again.\n')
    out.write('//\n')
    out.write('// Each tree is an array of byte pairs. A leaf is (0, x * 16 + y). An internal\n')
    out.write('// node holds the forward distances to its 0-child and its 1-child; it is\n')
    out.write('// followed directly by its 1-subtree and then by its 0-subtree. A distance of\n')
    out.write('// 250 or more continues through the same byte of the pair it reaches.\n')
    out.write('#include "layer3/huffman_tables.h"\n\nnamespace tembra {\nnamespace {\n\n')
    for table, pairs in trees.items():
        out.write('constexpr uint8_t tree_%d[%d][2] = {\n' % (table, len(pairs)))
        write_wrapped(out, [' {%d, %d},' % (a, b) for a, b in pairs])
        out.write('};\n\n')
    out.write('}  // namespace\n\n')
    out.write('const HuffmanTable huffman_tables[huffman_table_count] = {\n')
    for table in range(34):
        if table in (0, 4, 14):
            x_size = y_size = 0
            tree = None
        elif table in (32, 33):
            x_size, y_size, tree = 1, 16, table
        else:
            tree = table if table in SIZES else (16 if table < 24 else 24)
            x_size = y_size = SIZES[tree]
        linbits = LINBITS.get(table, 0)
        if tree is None:
            out.write('    {"%d", 0, 0, 0, nullptr, 0},\n' % table)
        else:
            out.write('    {"%d", %d, %d, %d, tree_%d, %d},\n'
                      % (table, x_size, y_size, linbits, tree, len(trees[tree])))
    out.write('};\n\n}  // namespace tembra\n')


if __name__ == '__main__':
    main()
