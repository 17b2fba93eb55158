# Wall time against input size for clift and `cpp -P` on the lambda-dense inputs, from the data
# file that clift_bench writes (it prints this command with the file's path):
#   gnuplot -e "data='/tmp/clift-bench/lambda_dense.dat'; out='docs/performance.png'" bench/plot.gp
if (!exists("data")) data = '/tmp/clift-bench/lambda_dense.dat'
if (!exists("out")) out = 'docs/performance.png'
set terminal pngcairo size 800,500 font ",11"
set output out
set title "Translation time against input size (lambda-dense C, log-log)"
set xlabel "input size (MB)"
set ylabel "wall time (s)"
set logscale xy
set grid
set key top left
plot data using 1:3 with linespoints pointtype 7 title "cpp -P", \
     data using 1:2 with linespoints pointtype 5 title "clift"
