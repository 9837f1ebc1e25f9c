# Trace controls: a traced line writes the function's name and [line] with the statement's value
# (an assigned one too) or with → and the next line after a branch; untraced lines write only
# their unassigned values.
CLEAR WS
      ⎕FX 'G' 'X←1' '2+3' '→5' 'X←99' 'A←0⍴0' 'L:' '→⍳0' 'X'
G
      T∆G

      T∆G←1 2 3 4 5 6 7 8
      T∆G
1 2 3 4 5 6 7 8
      G
G[1]1
G[2]5
G[3]→5
G[5]
G[6]
G[7]→8
G[8]1
      T∆G←⍳0
      G
5
1
      ⎕FX 'H' '→(X>0)/3' '''skipped''' '''end'''
H
      T∆H←1
      H
H[1]→3
end
      ⎕FX 'Z←K' 'Z←1'
K
      T∆K←1
      1+K
K[1]1
2
      )OFF
