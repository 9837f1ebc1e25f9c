# Index-of among reals within ⎕CT: values just inside and just outside the tolerance at small,
# middling and extreme magnitudes, ¯0 against 0, opposite signs, whole numbers held as reals, the
# first of several values equal to a key, ⎕IO 0, and no tolerance at all.
CLEAR WS
      ⍝ Values just inside and just outside the tolerance of 1E¯13, relative to the larger.
      (,1) ⍳ 1+0.9E¯13 1.1E¯13 ¯0.9E¯13 ¯1.1E¯13
1 2 1 2
      (,1E6) ⍳ 1E6×1+0.9E¯13 1.1E¯13 ¯0.9E¯13 ¯1.1E¯13
1 2 1 2
      1E300 ¯1E300 ⍳ (1E300×1+0.9E¯13 1.1E¯13),¯1E300×1+0.9E¯13 1.1E¯13
1 3 2 3
      (,1E¯300) ⍳ 1E¯300×1+0.9E¯13 1.1E¯13
1 2
      ⍝ ¯0 is 0; values of opposite signs never match, however small.
      Z←0×¯1.5
      (Z,1)⍳0 1
1 2
      (0 1)⍳Z
1
      1E¯300 ¯1E¯300 ⍳ ¯1E¯300 1E¯300
2 1
      ⍝ Whole numbers held as reals find whole numbers and nearby reals.
      R←(0.5+⍳5)-0.5
      R⍳3 3.0000000000002 2.9999999999999 6
3 3 3 6
      ⍝ The first position among the values equal to the key, not the exact one.
      1.00000000000005 1 2 ⍳ 1 1.00000000000009 0.99999999999992 1.00000000000016
1 1 2 4
      5 1 1.00000000000005 ⍳ 1.00000000000009
2
      ⎕IO←0
      1.00000000000005 1 2 ⍳ 1 1.00000000000009 7
0 0 3
      ⎕IO←1
      ⍝ With no tolerance only equal values match.
      ⎕CT←0
      (,1) ⍳ 1+1E¯15 0
2 1
      (Z,1)⍳0
1
      ⎕CT←1E¯10
      (,1) ⍳ 1+0.9E¯10 1.1E¯10
1 2
      )OFF
