"""Regression trees grown best-first to a fixed leaf budget, boosted on squared error."""
import numpy as np


def _best_split(x, r, idx, min_leaf):
    best = None
    total = r[idx].sum()
    count = len(idx)
    for f in range(x.shape[1]):
        order = idx[np.argsort(x[idx, f], kind="stable")]
        values = x[order, f]
        sums = np.cumsum(r[order])
        for i in range(min_leaf - 1, count - min_leaf):
            if values[i] == values[i + 1]:
                continue
            left, nl = sums[i], i + 1
            gain = left * left / nl + (total - left) ** 2 / (count - nl) - total * total / count
            if best is None or gain > best[0]:
                threshold = np.float32((values[i] + values[i + 1]) / 2)
                if not (values[i] <= threshold < values[i + 1]):
                    threshold = np.float32(values[i])
                best = (gain, f, threshold)
    return best


def grow_tree(x, r, leaves, min_leaf=4):
    """A tree as a list of nodes (feature, leaf, left, right, threshold, value) in pre-order,
    grown by always splitting the leaf with the largest gain until it has `leaves` leaves."""
    nodes = {0: {"idx": np.arange(len(r))}}
    open_leaves = [0]
    next_id = 1
    while len(open_leaves) < leaves:
        candidates = []
        for leaf in open_leaves:
            split = _best_split(x, r, nodes[leaf]["idx"], min_leaf)
            if split is not None:
                candidates.append((split[0], leaf, split))
        if not candidates:
            break
        _, leaf, (_, feature, threshold) = max(candidates, key=lambda c: c[0])
        idx = nodes[leaf]["idx"]
        go_left = x[idx, feature] <= threshold
        nodes[leaf].update(feature=feature, threshold=threshold, left=next_id, right=next_id + 1)
        nodes[next_id] = {"idx": idx[go_left]}
        nodes[next_id + 1] = {"idx": idx[~go_left]}
        open_leaves.remove(leaf)
        open_leaves += [next_id, next_id + 1]
        next_id += 2
    return _preorder(nodes, r)


def _preorder(nodes, r):
    out = []

    def visit(key):
        slot = len(out)
        out.append(None)
        node = nodes[key]
        if "feature" not in node:
            out[slot] = (255, 1, 0, 0, np.float32(0), np.float32(r[node["idx"]].mean()))
            return slot
        left = visit(node["left"])
        right = visit(node["right"])
        out[slot] = (node["feature"], 0, left, right, node["threshold"], np.float32(0))
        return slot

    visit(0)
    return out


def predict_tree(tree, x):
    out = np.empty(len(x), dtype=np.float32)
    for i, row in enumerate(x):
        j = 0
        while tree[j][1] == 0:
            j = tree[j][2] if row[tree[j][0]] <= tree[j][4] else tree[j][3]
        out[i] = tree[j][5]
    return out


def boost(x, target, leaf_budgets, learning_rate):
    """Trees whose summed leaves approximate `target` (starting from 0)."""
    trees = []
    fit = np.zeros(len(target), dtype=np.float32)
    for leaves in leaf_budgets:
        tree = grow_tree(x, target - fit, leaves)
        tree = [(f, l, a, b, t, np.float32(v * learning_rate)) for (f, l, a, b, t, v) in tree]
        trees.append(tree)
        fit += predict_tree(tree, x)
    return trees
