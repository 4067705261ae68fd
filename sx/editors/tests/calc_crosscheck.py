#!/usr/bin/env python3
"""Random expressions of the calculator with their values, computed here
independently with Python's own arithmetic and math module.

    calc_crosscheck.py SEED COUNT

prints COUNT lines "expression<TAB>kind<TAB>value", kind being integer, real
or error (value then empty). The same seed always gives the same lines.

The rules modelled: integers are 32-bit; + - * of integers that leave the
range give reals; / always gives a real; an integer power of an integer is an
integer while it stays within +-2147483647 and its exponent is not negative;
a zero divisor, a root or logarithm outside its domain and any result that is
not a finite number fail.
"""

import math
import random
import sys

MAX_INT = 2147483647
MIN_INT = -2147483648


class Fail(Exception):
    pass


def real(x):
    if math.isnan(x) or math.isinf(x):
        raise Fail()
    return ("real", x)


def integer_or_real(n):
    return ("integer", n) if MIN_INT <= n <= MAX_INT else ("real", float(n))


def as_float(v):
    return float(v[1])


def whole(x):
    return ("integer", int(x)) if abs(x) <= MAX_INT else real(x)


def binary(op, a, b):
    both_int = a[0] == "integer" and b[0] == "integer"
    if op in "+-*":
        if both_int:
            n = a[1] + b[1] if op == "+" else a[1] - b[1] if op == "-" else a[1] * b[1]
            return integer_or_real(n)
        x, y = as_float(a), as_float(b)
        return real(x + y if op == "+" else x - y if op == "-" else x * y)
    if op == "/":
        if as_float(b) == 0:
            raise Fail()
        return real(as_float(a) / as_float(b))
    # "^"
    x, y = as_float(a), as_float(b)
    if x == 0 and y < 0:
        raise Fail()
    try:
        p = math.pow(x, y)
    except (ValueError, OverflowError):
        raise Fail()
    if both_int and b[1] >= 0 and abs(p) <= MAX_INT:
        return ("integer", int(round(p)))
    return real(p)


def log(f, x):
    if x <= 0:
        raise Fail()
    return real(f(x))


def function(name, args):
    if name in ("MIN", "MAX"):
        best = as_float(args[0])
        for a in args:
            v = as_float(a)
            if (v < best) if name == "MIN" else (v > best):
                best = v
        if best == math.trunc(best) and abs(best) <= MAX_INT:
            return ("integer", int(best))
        return ("real", best)
    a = args[0]
    x = as_float(a)
    is_int = a[0] == "integer"
    if name == "ABS":
        return integer_or_real(abs(a[1])) if is_int else real(abs(x))
    if name == "SQR":
        return integer_or_real(a[1] * a[1]) if is_int else real(x * x)
    if name == "SIGN":
        return ("integer", (x > 0) - (x < 0))
    if name in ("TRUNC", "CEIL", "FLOOR", "ROUND"):
        if is_int:
            return a
        f = {"TRUNC": math.trunc, "CEIL": math.ceil, "FLOOR": math.floor, "ROUND": round}[name]
        return whole(float(f(x)))
    if name == "FIX":
        return ("real", 0.0 if is_int else x - math.trunc(x))
    if name == "SQRT":
        if x < 0:
            raise Fail()
        return real(math.sqrt(x))
    if name in ("ARCSIN", "ARCCOS"):
        if abs(x) > 1:
            raise Fail()
        return real(math.asin(x) if name == "ARCSIN" else math.acos(x))
    if name == "LN":
        return log(math.log, x)
    if name == "LOG2":
        return log(math.log2, x)
    if name == "LOG10":
        return log(math.log10, x)
    f = {"ARCTAN": math.atan, "SIN": math.sin, "COS": math.cos, "TAN": math.tan}[name]
    return real(f(x))


ONE_ARGUMENT = ["ABS", "SQR", "SIGN", "TRUNC", "CEIL", "FLOOR", "ROUND", "FIX", "SQRT", "ARCTAN", "ARCSIN",
                "ARCCOS", "COS", "SIN", "TAN", "LN", "LOG2", "LOG10"]


class Generator:
    def __init__(self, rng):
        self.rng = rng

    def literal(self):
        r = self.rng
        choice = r.random()
        if choice < 0.35:
            n = r.choice([r.randint(0, 9), r.randint(0, 1000), r.randint(0, 100000), r.randint(40000, 70000)])
            return str(n), ("integer", n)
        if choice < 0.9:
            digits = r.randint(1, 6)
            text = "%d.%0*d" % (r.randint(0, 999), digits, r.randint(0, 10 ** digits - 1))
        else:
            text = "%d.%dE%s%d" % (r.randint(1, 9), r.randint(0, 99), r.choice(["", "-"]), r.randint(0, 12))
        return text, ("real", float(text))

    def exponent(self):
        r = self.rng
        if r.random() < 0.6:
            n = r.randint(0, 4)
            return str(n), ("integer", n)
        text = r.choice(["0.5", "1.5", "0.25", "2.0", "3.0"])
        return text, ("real", float(text))

    def operand(self, depth):
        """A primary: a literal, a parenthesised expression, a call or a negation."""
        r = self.rng
        choice = r.random() if depth > 0 else 0.0
        if choice < 0.45:
            return self.literal()
        if choice < 0.65:
            text, value = self.expression(depth - 1)
            return "(" + text + ")", value
        if choice < 0.75:
            text, value = self.operand(depth - 1)
            return "(-" + text + ")", ("neg", value)
        if choice < 0.85:
            name = r.choice(["MIN", "MAX"])
            args = [self.expression(depth - 1) for _ in range(r.randint(1, 3))]
            return name + "(" + ", ".join(t for t, _ in args) + ")", ("call", name, [v for _, v in args])
        name = r.choice(ONE_ARGUMENT)
        text, value = self.expression(depth - 1)
        return r.choice([name, name.lower(), name.capitalize()]) + "(" + text + ")", ("call", name, [value])

    def expression(self, depth):
        """Operands joined by operators, with the calculator's precedence kept in the tree."""
        r = self.rng
        terms = [self.operand(depth) for _ in range(r.randint(1, 3))]
        ops = [r.choice("++--**//^") for _ in terms[1:]]
        # Powers take small exponents, or nearly every expression would overflow.
        for i, op in enumerate(ops):
            if op == "^" and r.random() < 0.8:
                terms[i + 1] = self.exponent()
        text = terms[0][0]
        for op, (t, _) in zip(ops, terms[1:]):
            text += " " + op + " " + t
        return text, ("infix", [v for _, v in terms], ops)


def evaluate(node):
    kind = node[0]
    if kind in ("integer", "real"):
        return node
    if kind == "neg":
        v = evaluate(node[1])
        return integer_or_real(-v[1]) if v[0] == "integer" else ("real", -v[1])
    if kind == "call":
        return function(node[1], [evaluate(a) for a in node[2]])
    values, ops = node[1], list(node[2])
    # Power binds tightest and goes left to right, then * and /, then + and -.
    for level in ("^", "*/", "+-"):
        out_values = [values[0]]
        out_ops = []
        for op, v in zip(ops, values[1:]):
            if op in level:
                out_values[-1] = ("value", binary(op, resolve(out_values[-1]), resolve(v)))
            else:
                out_values.append(v)
                out_ops.append(op)
        values, ops = out_values, out_ops
    return resolve(values[0])


def resolve(node):
    return node[1] if node[0] == "value" else evaluate(node)


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    generator = Generator(random.Random(seed))
    out = []
    for _ in range(count):
        text, tree = generator.expression(3)
        try:
            kind, value = evaluate(tree)
            out.append("%s\t%s\t%r" % (text, kind, value))
        except Fail:
            out.append("%s\terror\t" % text)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
