# Fonts and colours of processor 145's controls, headless: FONT and UNICODE FONT both ways, RGB
# colours with their edges and refusals, colours by name, and the keywords that read empty.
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
      ⎕FX 'R←D MAKE CS' 'R←2⊃REQ ''AplCreateControl'' D (1⊃CS) (2⊃CS) 0'
MAKE
      WAIT
      D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible sizeborder min max' 0
      ⍝ FONT and UNICODE FONT: the runtime's font text both ways; a face it cannot make is refused.
      B←D MAKE 'push button' ''
      E←D MAKE 'entry field' ''
      L←D MAKE 'list box' ''
      T←D MAKE 'text' ''
      B GET 'FONT'

      B SET 'FONT' '12.DejaVu Sans Bold'
0 0
      B GET 'FONT'
12.DejaVu Sans Bold
      B GET 'UNICODE FONT'
12.DejaVu Sans Bold
      E SET 'UNICODE FONT' '9.DejaVu Sans Mono Italic'
0 0
      E GET 'FONT'
9.DejaVu Sans Mono Italic
      (B E L T D) SET 'FONT' (5⍴⊂'10.DejaVu Serif')
0 0
      ⊃(B E L T D) GET 'FONT'
10.DejaVu Serif
10.DejaVu Serif
10.DejaVu Serif
10.DejaVu Serif
10.DejaVu Serif
      B SET 'FONT' 12
0 4
      B GET 'FONT'
10.DejaVu Serif
      ⍝ RGB colours: a triple of 0 to 255 each way, the empty vector back to the default.
      C←'RGB COLOR FOREGROUND' 'RGB COLOR BACKGROUND'
      B GET C
     
      (B E L T) SET 'RGB COLOR BACKGROUND' (4⍴⊂0 0 0)
0 0
      (B E L T) GET 'RGB COLOR BACKGROUND'
 0 0 0  0 0 0  0 0 0  0 0 0 
      E SET 'RGB COLOR FOREGROUND' (255 128 1)
0 0
      E GET 'RGB COLOR FOREGROUND'
255 128 1
      ⍝ Out of range, the wrong length, not numbers: refused, the colour unchanged.
      E SET 'RGB COLOR FOREGROUND' (256 0 0)
0 4
      E SET 'RGB COLOR FOREGROUND' (¯1 0 0)
0 4
      E SET 'RGB COLOR FOREGROUND' (1 2)
0 4
      E SET 'RGB COLOR FOREGROUND' 'red'
0 4
      E GET 'RGB COLOR FOREGROUND'
255 128 1
      E SET 'RGB COLOR FOREGROUND' (⍳0)
0 0
      E GET 'RGB COLOR FOREGROUND'

      ⍴E GET 'RGB COLOR FOREGROUND'
0
      ⍝ Colours by name; an RGB colour set afterwards removes the name.
      T SET 'COLOR FOREGROUND' 'DarkBlue'
0 0
      T SET 'COLOR BACKGROUND' 'dark blue'
0 4
      T GET 'COLOR FOREGROUND'
DarkBlue
      T GET 'RGB COLOR FOREGROUND'
0 0 128
      T SET 'RGB COLOR FOREGROUND' (1 2 3)
0 0
      ⍴T GET 'COLOR FOREGROUND'
0
      T SET 'COLOR BACKGROUND' 'mauve'
0 4
      ⍴T GET 'COLOR BACKGROUND'
0
      ⍝ The other colour keywords are accepted and read empty.
      ⍴B GET 'COLOR BORDER'
0
      B SET 'COLOR BORDER' 3
0 0
      ⍝ A dialog's colours; the desktop has none.
      D SET 'RGB COLOR BACKGROUND' (200 220 240)
0 0
      D GET 'RGB COLOR BACKGROUND'
200 220 240
      1 GET 'RGB COLOR BACKGROUND'
0 2
