# Grids through processor 145, headless: the grid-wide properties (size, headings, sizes,
# selection, focus cell), cell properties over blocks of cells in text grids and grids of arrays,
# and merged cells; refusals leave the cells as they were.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      ⎕FX 'R←W GET K' 'R←REQ ''AplGetProperty'' W K 0' 'R←(1+∨/0≠2↑R)⊃(4⊃3⊃R)(2↑R)'
GET
      ⎕FX 'R←W SET KV' 'R←2↑REQ ''AplSetProperty'' W (1⊃KV) (2⊃KV)'
SET
      ⎕FX 'R←W CGET KR' 'R←REQ ''AplGetRange'' W (1⊃KR) (2⊃KR) 0' 'R←(1+∨/0≠2↑R)⊃(5⊃3⊃R)(2↑R)'
CGET
      ⎕FX 'R←W CSET KRV' 'R←2↑REQ ''AplSetRange'' W (1⊃KRV) (2⊃KRV) (3⊃KRV)'
CSET
      ⎕FX 'R←W SPAN C' 'R←REQ ''AplGetCellSize'' W C 0' 'R←(1+∨/0≠2↑R)⊃(4⊃3⊃R)(2↑R)'
SPAN
      ⎕FX 'R←W MERGE CS' 'R←2↑REQ ''AplSetCellSize'' W (1⊃CS) (2⊃CS)'
MERGE
      WAIT
      D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible sizeborder' 0
      ⍝ A text grid of 10 rows and 4 columns: its size, shrunk, refused below one.
      T←2⊃REQ 'AplCreateControl' D 'grid' 'nomixed' 7 (10 4)
      T GET 'CONTROL DATA'
10 4
      T SET 'CONTROL DATA' (5 3)
0 0
      T GET 'CONTROL DATA'
5 3
      T SET 'CONTROL DATA' (0 3)
0 4
      T GET 'CONTROL DATA'
5 3
      ⍝ Headings in both text widths, one per column; a wrong count is refused.
      T SET 'COLUMN HEADINGS' ('A' 'B' 'C')
0 0
      T GET 'COLUMN HEADINGS'
 A B C 
      T GET 'UNICODE COLUMN HEADINGS'
 A B C 
      (T GET 'UNICODE COLUMN HEADINGS') ≡ ,¨'ABC'
1
      T SET 'COLUMN HEADINGS' ('A' 'B')
0 4
      T SET 'UNICODE ROW HEADINGS' ('one' 'two' 'three' 'four' 'five')
0 0
      T GET 'ROW HEADINGS'
 one two three four five 
      ⍝ Sizes: one per column or row.
      T SET 'COLUMN WIDTHS' (40 50 60)
0 0
      T GET 'COLUMN WIDTHS'
40 50 60
      T SET 'COLUMN WIDTHS' (40 50)
0 4
      T SET 'HEIGHT COLUMN HEADINGS' 30
0 0
      T GET 'HEIGHT COLUMN HEADINGS'
30
      T SET 'WIDTH ROW HEADINGS' 55
0 0
      T GET 'WIDTH ROW HEADINGS'
55
      ⍝ SELECTION inside the grid; an empty block is refused.
      T SET 'SELECTION' (1 1 2 2)
0 0
      T GET 'SELECTION'
1 1 2 2
      T SET 'SELECTION' (0 0 0 1)
0 4
      T GET 'SELECTION'
1 1 2 2
      ⍝ Cell data over blocks: one text to every cell, a matrix of texts, wrong shapes refused.
      T CSET 'CELL DATA' (0 0 2 3) 'x'
0 0
      T CGET 'CELL DATA' (0 0 2 3)
 x x x 
 x x x 
      T CSET 'CELL DATA' (0 0 2 3) (2 2⍴⊂'y')
0 4
      T CSET 'CELL DATA' (1 0 2 2) (2 2⍴'pp' 'q' 'rr' 'ss')
0 0
      T CSET 'CELL DATA' (1 0 2 2) (2 2⍴'pqrs')
0 4
      T CSET 'UNICODE CELL DATA' (2 2 1 1) (⊂'⍴⍳')
0 0
      T CGET 'CELL DATA' (0 0 3 3)
 x  x  x  
 pp q  x  
 rr ss ⍴⍳ 
      T CGET 'UNICODE CELL DATA' (2 2 1 1)
 ⍴⍳ 
      ⍴T CGET 'UNICODE CELL DATA' (2 2 1 1)
1 1
      ⍝ Cell values: one for the block or one per cell; the grid refuses values out of range.
      T CSET 'CELL TYPE' (0 0 2 3) 1
0 0
      T CGET 'CELL TYPE' (0 0 2 3)
1 1 1
1 1 1
      T CSET 'CELL TYPE' (0 0 2 3) (3 2⍴0)
0 4
      T CSET 'CELL TYPE' (0 0 2 3) 3
0 4
      T CSET 'CELL TYPE' (0 0 2 2) (2 2⍴0 1 2 0)
0 0
      T CGET 'CELL TYPE' (0 0 2 3)
0 1 1
2 0 1
      T CSET 'CELL BACKGROUND COLOR' (2 2 1 1) 7
0 0
      X←T CGET 'CELL BACKGROUND COLOR' (2 2 1 1)
      X (⍴X)
 7   1 1 
      T CSET 'CELL EDGE' (0 0 1 2) 15
0 0
      T CGET 'CELL EDGE' (0 0 1 3)
15 15 15
      T CSET 'CELL JUSTIFICATION' (0 0 1 1) 2
0 0
      T CGET 'CELL JUSTIFICATION' (0 0 1 2)
2 1
      ⍝ States: 0 or 1 only.
      T CSET 'CELL STATE READONLY' (0 0 2 2) 1
0 0
      T CGET 'CELL STATE READONLY' (0 0 2 3)
1 1 0
1 1 0
      T CSET 'CELL STATE READONLY' (0 0 2 2) 2
0 4
      T CSET 'CELL STATE READONLY' (0 0 2 2) (2 2⍴1 0 0 1)
0 0
      T CGET 'CELL STATE READONLY' (0 0 2 2)
1 0
0 1
      ⍝ A block outside the grid, a keyword without cell routines, a window that is no grid.
      T CSET 'CELL TYPE' (4 0 2 1) 1
0 4
      T CGET 'CELL TYPE' (4 0 2 1)

      T CSET 'CELL STATE SELECTED' (0 0 1 1) 1
0 2
      T CGET 'ROW HEADINGS' (0 0 1 1)
0 2
      L←2⊃REQ 'AplCreateControl' D 'list box' '' 0
      L CGET 'CELL DATA' (0 0 1 1)
0 1
      2↑REQ 'AplGetRange' T 'CELL DATA' (0 0 1 1)
3 0
      ⍝ Spans: made, read, refused over another span or past the grid, removed.
      T MERGE (1 0) (2 3)
0 0
      T SPAN (1 0)
2 3
      T SPAN (2 1)
1 1
      T MERGE (2 2) (2 1)
0 2
      T MERGE (4 0) (2 1)
0 2
      T SPAN (5 0)
0 2
      T MERGE (1 0) (1 1)
0 0
      T SPAN (1 0)
1 1
      2↑REQ 'AplGetCellSize' T (1 0)
3 0
      L SPAN (0 0)
0 1
      ⍝ A grid of arrays keeps each cell's array.
      A←2⊃REQ 'AplCreateControl' D 'grid' '' 0 (3 3)
      A CSET 'CELL DATA' (0 0 2 2) (2 2⍴1 'ab' 2.5 ¯3)
0 0
      A CGET 'CELL DATA' (0 0 2 2)
   1 ab 
 2.5 ¯3 
      A CSET 'CELL DATA' (2 0 1 3) 7
0 0
      A CGET 'CELL DATA' (1 0 2 3)
 2.5 ¯3    
   7  7  7 
      A CSET 'CELL DATA' (0 0 2 2) (2 3⍴0)
0 4
      ⍝ Focus cell: on an entry cell only; the item argument names the grid by identifier.
      T SET 'CONTROL DATA' (6 4)
0 0
      T SET 'FOCUS CELL' (0 0)
0 4
      T SET 'FOCUS CELL' (0 1)
0 0
      T GET 'FOCUS CELL'
0 1
      2↑R←REQ 'AplGetRange' D 'CELL TYPE' (0 0 1 3) 0 7
0 0
      5⊃3⊃R
0 1 1
      2↑REQ 'AplSetCellSize' D (0 0) (1 2) 7
0 0
      4⊃3⊃REQ 'AplGetCellSize' D (0 0) 0 7
1 2
      2↑REQ 'AplGetCellSize' D (0 0) 0 8
0 1
      2↑REQ 'WinDestroyWindow' D
0 1
